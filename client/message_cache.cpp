/*
 * Hands out small message buffers from per-size-class lists of kept blocks. create rounds a length
 * up to a 16-byte class and reuses a spare block, refilling spares in one exchange from the list
 * takeBack pushes onto from any thread. Failing that, it allocates until ownedLimit is reached.
 */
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
    // Example: length 17 gives class 1 and room 32; length 16 gives class 0 and room 16.
    const std::uint32_t c = (length - 1) / classStep;
    const std::uint32_t room = (c + 1) * classStep;
    const std::size_t blockSize = MessageBuffer::blockSize(room);
    if (!spare[c]) {
        spare[c] = returned[c].exchange(nullptr, std::memory_order_acquire);
    }
    void* block = spare[c];
    if (block) {
        spare[c] = spare[c]->next;
    } else if (owned + blockSize > ownedLimit) {
        // Past the limit, the buffer gets a heap block with no recycler.
        return MessageBuffer::create(bytes, length, owner);
    }
    MessageRef ref = MessageBuffer::createIn(block, room, bytes, length, owner, MessageRecycler{&takeBack, this});
    // Only a newly allocated block counts toward owned; a reused one was counted already.
    if (!block && ref) {
        owned += blockSize;
    }
    return ref;
}

void MessageCache::takeBack(void* cache, void* block, std::uint32_t room) {
    // room is a multiple of classStep, so 32 maps back to class 1.
    std::atomic<Kept*>& list = static_cast<MessageCache*>(cache)->returned[room / classStep - 1];
    Kept* const node = new (block) Kept{list.load(std::memory_order_relaxed)};
    while (!list.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
}
