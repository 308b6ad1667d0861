// Reference-counted byte blocks that carry messages between the parts of the
// client library: a flushed batch of requests on its way out, or one received
// message on its way to the caller. Counts change atomically, so a buffer can
// pass from a completion thread to the caller's thread without more locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class MessageRef;

class MessageBuffer {
public:
    // Takes over `data` and returns the one reference to the new buffer; on
    // allocation failure an empty reference, and `data` stays the caller's.
    static MessageRef create(std::unique_ptr<std::uint8_t[]>& data, std::uint32_t length,
                             std::uint32_t owner, bool hostOwned);

    virtual ~MessageBuffer() = default;

    // Whoever takes the block over moves it out; the buffer then frees nothing.
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t length;
    std::uint32_t owner;  // identity of the link that produced it or is to write it
    bool hostOwned;       // the block belongs to the simulator's process

private:
    friend class MessageRef;
    MessageBuffer(std::unique_ptr<std::uint8_t[]> data, std::uint32_t length, std::uint32_t owner,
                  bool hostOwned);

    std::atomic<std::int32_t> refCount{0};
};

// Holds at most one reference to a MessageBuffer.
class MessageRef {
public:
    MessageRef() = default;
    MessageRef(const MessageRef& other) : buffer(other.buffer) { addReference(); }
    MessageRef(MessageRef&& other) noexcept : buffer(other.buffer) { other.buffer = nullptr; }
    MessageRef& operator=(MessageRef other) noexcept {
        std::swap(buffer, other.buffer);
        return *this;
    }
    ~MessageRef() { dropReference(); }

    MessageBuffer* get() const { return buffer; }
    MessageBuffer* operator->() const { return buffer; }
    explicit operator bool() const { return buffer != nullptr; }
    // How many references the buffer has in all; 0 when this holds none.
    std::int32_t useCount() const { return buffer ? buffer->refCount.load() : 0; }
    void reset() { dropReference(); }

private:
    friend class MessageBuffer;
    explicit MessageRef(MessageBuffer* adopted) : buffer(adopted) { addReference(); }
    void addReference();
    void dropReference();

    MessageBuffer* buffer = nullptr;
};
