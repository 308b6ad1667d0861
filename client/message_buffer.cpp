#include "message_buffer.h"

#include <cstring>
#include <new>

MessageRef MessageBuffer::make(std::uint32_t room, std::uint32_t length, std::uint32_t owner, bool hostOwned) {
    void* block = ::operator new(sizeof(MessageBuffer) + room, std::nothrow);
    if (!block) {
        return MessageRef();
    }
    auto* buffer = new (block) MessageBuffer(nullptr, length, owner, hostOwned);
    buffer->refCount.store(1, std::memory_order_relaxed);
    return MessageRef::adopt(buffer);
}

MessageRef MessageBuffer::create(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t owner) {
    MessageRef ref = make(length, length, owner, false);
    if (ref) {
        // The bytes follow the bookkeeping, aligned as a pointer is: enough
        // for the callback to read the message's 32-bit fields in place.
        ref->bytes = reinterpret_cast<std::uint8_t*>(ref.get() + 1);
        std::memcpy(ref->bytes, bytes, length);
    }
    return ref;
}

MessageRef MessageBuffer::borrow(std::uint8_t* block, std::uint32_t length, std::uint32_t owner) {
    MessageRef ref = make(0, length, owner, true);
    if (ref) {
        ref->bytes = block;
    }
    return ref;
}

void MessageBuffer::destroy(MessageBuffer* buffer) {
    buffer->~MessageBuffer();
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
