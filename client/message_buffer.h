// Reference-counted byte blocks that carry messages between the parts of the
// client library: a flushed batch of requests on its way out, or one received
// message on its way to the caller. Counts change atomically, so a buffer can
// pass from a completion thread to the caller's thread without more locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

class MessageCache;
class MessageRef;

class MessageBuffer {
public:
    // A buffer holding a copy of `length` bytes, allocated together with its
    // bookkeeping in one block: one allocation and one free. An empty
    // reference on allocation failure.
    static MessageRef create(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t owner);
    // A buffer over a block of the simulator's process, which the buffer never
    // frees: it goes back to the simulator once dispatched. Empty on
    // allocation failure.
    static MessageRef borrow(std::uint8_t* block, std::uint32_t length, std::uint32_t owner);

    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;

    // The bytes, the buffer's own or borrowed; null once given back.
    std::uint8_t* data() const { return bytes; }
    // Forgets a borrowed block, which its owner has been handed back.
    std::uint8_t* giveBack() { return std::exchange(bytes, nullptr); }

    const std::uint32_t length;
    const std::uint32_t owner;  // identity of the link that produced it or is to write it
    const bool hostOwned;       // the block is borrowed from the simulator's process

private:
    friend class MessageRef;
    friend class MessageQueue;
    friend class MessageCache;
    MessageBuffer(std::uint8_t* bytes, std::uint32_t length, std::uint32_t owner, bool hostOwned,
                  std::uint32_t room, MessageCache* cache)
        : length(length), owner(owner), hostOwned(hostOwned), bytes(bytes), room(room), cache(cache) {}
    ~MessageBuffer() = default;
    // A buffer in `block` (allocated when null) with `room` bytes after its
    // bookkeeping; the bytes are those, unless the caller points them away.
    static MessageRef make(void* block, std::uint32_t room, std::uint32_t length, std::uint32_t owner,
                           bool hostOwned, MessageCache* cache);
    // The same, holding a copy of `length` bytes.
    static MessageRef fill(void* block, std::uint32_t room, const std::uint8_t* bytes, std::uint32_t length,
                           std::uint32_t owner, MessageCache* cache);
    static void destroy(MessageBuffer* buffer);

    std::uint8_t* bytes;
    const std::uint32_t room;
    MessageCache* const cache;  // where the block goes when the buffer does, if not to the heap
    // The queue's link: every buffer is made for one queue and sits in it at
    // most once, so the queue needs no nodes of its own.
    MessageBuffer* next = nullptr;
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
    friend class MessageQueue;
    // Takes over a reference that the caller already counted.
    static MessageRef adopt(MessageBuffer* counted) {
        MessageRef ref;
        ref.buffer = counted;
        return ref;
    }
    // Lets go of the reference without dropping it.
    MessageBuffer* release() { return std::exchange(buffer, nullptr); }
    void addReference();
    void dropReference();

    MessageBuffer* buffer = nullptr;
};
