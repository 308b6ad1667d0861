#include "message_buffer.h"

#include <new>
#include <utility>

MessageRef MessageBuffer::create(std::unique_ptr<std::uint8_t[]>& data, std::uint32_t length,
                                 std::uint32_t owner) {
    auto* buffer = new (std::nothrow) MessageBuffer(length, owner, false);
    if (!buffer) {
        return MessageRef();
    }
    buffer->owned = std::move(data);
    return MessageRef(buffer);
}

MessageRef MessageBuffer::borrow(std::uint8_t* block, std::uint32_t length, std::uint32_t owner) {
    auto* buffer = new (std::nothrow) MessageBuffer(length, owner, true);
    if (!buffer) {
        return MessageRef();
    }
    buffer->borrowed = block;
    return MessageRef(buffer);
}

void MessageRef::addReference() {
    if (buffer) {
        buffer->refCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void MessageRef::dropReference() {
    if (buffer && buffer->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete buffer;
    }
    buffer = nullptr;
}
