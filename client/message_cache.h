// Blocks of small received messages, kept after dispatch for the next
// message of the same size class rather than given back to the heap: a
// steady stream of small messages then costs no allocation at all.
//
// Blocks come back from whichever thread drops a message's last reference;
// only the one context that frames the connection's reads, one read at a
// time, takes them out again. Every buffer made here must be gone before the
// cache is: the cache's owner declares it before the queues that hold them.
#pragma once

#include "message_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class MessageCache {
public:
    // Messages up to this many bytes take a kept block; longer ones an
    // allocation of their own, as before.
    static constexpr std::uint32_t largestKept = 256;
    // The blocks the cache makes in all, in bytes with their bookkeeping:
    // some thousands of small messages, what a burst may hold queued. Past it,
    // while every block is out, messages take allocations of their own.
    static constexpr std::size_t ownedLimit = std::size_t{1024} * 1024;

    MessageCache() = default;
    MessageCache(const MessageCache&) = delete;
    MessageCache& operator=(const MessageCache&) = delete;
    ~MessageCache();

    // A buffer holding a copy of `length` bytes, in a kept block when one of
    // its class is there. For the framing context only. Empty on allocation
    // failure.
    MessageRef create(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t owner);

    // Bytes of the blocks made so far, out or kept.
    std::size_t ownedBytes() const { return owned; }

private:
    // Takes back the block of a buffer whose last reference has gone; any
    // thread. The cache's MessageRecycler.
    static void takeBack(void* cache, void* block, std::uint32_t room);

    static constexpr std::uint32_t classStep = 16;
    static constexpr std::uint32_t classes = largestKept / classStep;

    // A kept block, reusing the storage of the buffer it held.
    struct Kept {
        Kept* next;
    };
    static void freeList(Kept* block);

    // The framing context's own.
    Kept* spare[classes] = {};
    std::size_t owned = 0;
    // Pushed by anyone, taken whole by the framing context with one
    // exchange. That cannot suffer ABA: nobody ever pops one block, so no one
    // reads a head's `next` to install it. A push whose compare-exchange
    // succeeds links its block in front of the head it read, which is the
    // head at that moment, whatever left and came back meanwhile.
    std::atomic<Kept*> returned[classes] = {};
};
