#include "message_buffer.h"

#include <new>
#include <utility>

MessageBuffer::MessageBuffer(std::unique_ptr<std::uint8_t[]> data, std::uint32_t length,
                             std::uint32_t owner, bool hostOwned)
    : data(std::move(data)), length(length), owner(owner), hostOwned(hostOwned) {}

MessageRef MessageBuffer::create(std::unique_ptr<std::uint8_t[]>& data, std::uint32_t length,
                                 std::uint32_t owner, bool hostOwned) {
    auto* buffer = new (std::nothrow) MessageBuffer(nullptr, length, owner, hostOwned);
    if (!buffer) {
        return MessageRef();
    }
    buffer->data = std::move(data);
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
