#include "message_buffer.h"

#include <cstring>
#include <new>

MessageRef MessageBuffer::make(void* block, std::uint32_t room, std::uint32_t length, std::uint32_t owner,
                               bool hostOwned, MessageRecycler recycler) {
    if (!block) {
        block = ::operator new(blockSize(room), std::nothrow);
        if (!block) {
            return MessageRef();
        }
    }
    // The bytes follow the bookkeeping, aligned as a pointer is: enough for
    // the callback to read the message's 32-bit fields in place.
    auto* const bytes = reinterpret_cast<std::uint8_t*>(static_cast<MessageBuffer*>(block) + 1);
    auto* buffer = new (block) MessageBuffer(bytes, length, owner, hostOwned, room, recycler);
    buffer->refCount.store(1, std::memory_order_relaxed);
    return MessageRef::adopt(buffer);
}

MessageRef MessageBuffer::createIn(void* block, std::uint32_t room, const std::uint8_t* bytes, std::uint32_t length,
                                   std::uint32_t owner, MessageRecycler recycler) {
    MessageRef ref = make(block, room, length, owner, false, recycler);
    if (ref) {
        std::memcpy(ref->bytes, bytes, length);
    }
    return ref;
}

MessageRef MessageBuffer::create(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t owner) {
    return createIn(nullptr, length, bytes, length, owner, MessageRecycler{});
}

MessageRef MessageBuffer::borrow(std::uint8_t* block, std::uint32_t length, std::uint32_t owner) {
    MessageRef ref = make(nullptr, 0, length, owner, true, MessageRecycler{});
    if (ref) {
        ref->bytes = block;
    }
    return ref;
}

void MessageBuffer::destroy(MessageBuffer* buffer) {
    const MessageRecycler recycler = buffer->recycler;
    const std::uint32_t room = buffer->room;
    buffer->~MessageBuffer();
    if (recycler.recycle) {
        recycler.recycle(recycler.context, buffer, room);
        return;
    }
    ::operator delete(buffer);
}

void MessageRef::addReference() {
    if (buffer) {
        buffer->refCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void MessageRef::dropReference() {
    // The only reference can gain no other meanwhile, since that takes a
    // reference to copy: its holder frees without an atomic read-modify-write.
    if (buffer && (buffer->refCount.load(std::memory_order_acquire) == 1 ||
                   buffer->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)) {
        MessageBuffer::destroy(buffer);
    }
    buffer = nullptr;
}
