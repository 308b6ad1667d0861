// Reference-counted byte blocks that carry messages between the parts of the
// client library: a flushed batch of requests on its way out, or one received
// message on its way to the caller. Counts change atomically, so a buffer can
// pass from a completion thread to the caller's thread without more locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

class MessageRef;

class MessageBuffer {
public:
    // Takes over `data` and returns the one reference to the new buffer; on
    // allocation failure an empty reference, and `data` stays the caller's.
    static MessageRef create(std::unique_ptr<std::uint8_t[]>& data, std::uint32_t length,
                             std::uint32_t owner);
    // A buffer over a block of the simulator's process, which the buffer never
    // frees: it goes back to the simulator once dispatched. Empty on
    // allocation failure.
    static MessageRef borrow(std::uint8_t* block, std::uint32_t length, std::uint32_t owner);

    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;

    // The bytes, owned or borrowed; null once taken or given back.
    std::uint8_t* data() const { return hostOwned ? borrowed : owned.get(); }
    // Moves an owned block out, for whoever writes it; null for a borrowed one.
    std::unique_ptr<std::uint8_t[]> takeBlock() { return std::move(owned); }
    // Forgets a borrowed block, which its owner has been handed back.
    std::uint8_t* giveBack() { return std::exchange(borrowed, nullptr); }

    const std::uint32_t length;
    const std::uint32_t owner;  // identity of the link that produced it or is to write it
    const bool hostOwned;       // the block is borrowed from the simulator's process

private:
    friend class MessageRef;
    MessageBuffer(std::uint32_t length, std::uint32_t owner, bool hostOwned)
        : length(length), owner(owner), hostOwned(hostOwned) {}
    ~MessageBuffer() = default;

    std::unique_ptr<std::uint8_t[]> owned;
    std::uint8_t* borrowed = nullptr;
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
