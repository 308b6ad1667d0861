// Reference-counted byte blocks that carry messages between the parts of the
// client library: a flushed batch of requests on its way out, or one received
// message on its way to the caller. Counts change atomically, so a buffer can
// pass from a completion thread to the caller's thread without more locking.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

class MessageRef;

// Where a buffer's block goes when its last reference does, instead of back
// to the heap: `recycle` gets `context` and the block, whose buffer is
// already destroyed, with the room it had after the bookkeeping. Called on
// whichever thread drops that reference.
struct MessageRecycler {
    void (*recycle)(void* context, void* block, std::uint32_t room) = nullptr;
    void* context = nullptr;
};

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
    // A buffer in `block`, of blockSize(room) bytes, holding a copy of
    // `length` bytes (no more than `room`); or, for a null block, in a block
    // allocated here. The block goes to `recycler` when the buffer does.
    // Empty on allocation failure.
    static MessageRef createIn(void* block, std::uint32_t room, const std::uint8_t* bytes, std::uint32_t length,
                               std::uint32_t owner, MessageRecycler recycler);
    // The bytes a block takes for a buffer with `room` bytes of message.
    static constexpr std::size_t blockSize(std::uint32_t room) { return sizeof(MessageBuffer) + room; }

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
    friend class MessageList;
    MessageBuffer(std::uint8_t* bytes, std::uint32_t length, std::uint32_t owner, bool hostOwned, std::uint32_t room,
                  MessageRecycler recycler)
        : length(length), owner(owner), hostOwned(hostOwned), bytes(bytes), room(room), recycler(recycler) {}
    ~MessageBuffer() = default;
    // A buffer in `block` (allocated when null) with `room` bytes after its
    // bookkeeping; the bytes are those, unless the caller points them away.
    static MessageRef make(void* block, std::uint32_t room, std::uint32_t length, std::uint32_t owner, bool hostOwned,
                           MessageRecycler recycler);
    static void destroy(MessageBuffer* buffer);

    std::uint8_t* bytes;
    const std::uint32_t room;
    const MessageRecycler recycler;  // none: the block goes back to the heap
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
    friend class MessageList;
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
