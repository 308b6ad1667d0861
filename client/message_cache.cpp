#include "message_cache.h"

#include <new>

MessageCache::~MessageCache() {
    for (std::uint32_t c = 0; c < classes; ++c) {
        freeList(spare[c]);
        freeList(returned[c].exchange(nullptr));
    }
}

void MessageCache::freeList(Kept* block) {
    while (block) {
        Kept* const following = block->next;
        ::operator delete(block);
        block = following;
    }
}

MessageRef MessageCache::create(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t owner) {
    if (length == 0 || length > largestKept) {
        return MessageBuffer::create(bytes, length, owner);
    }
    const std::uint32_t c = (length - 1) / classStep;
    const std::uint32_t room = (c + 1) * classStep;
    const std::size_t blockSize = sizeof(MessageBuffer) + room;
    if (!spare[c]) {
        spare[c] = returned[c].exchange(nullptr, std::memory_order_acquire);
    }
    void* block = spare[c];
    if (block) {
        spare[c] = spare[c]->next;
    } else if (owned + blockSize > ownedLimit) {
        return MessageBuffer::create(bytes, length, owner);
    }
    MessageRef ref = MessageBuffer::fill(block, room, bytes, length, owner, this);
    if (!block && ref) {
        owned += blockSize;
    }
    return ref;
}

void MessageCache::giveBack(MessageBuffer* buffer) {
    const std::uint32_t room = buffer->room;
    void* block = buffer;
    buffer->~MessageBuffer();
    std::atomic<Kept*>& list = returned[room / classStep - 1];
    Kept* const node = new (block) Kept{list.load(std::memory_order_relaxed)};
    while (!list.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
}
