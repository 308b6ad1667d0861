// First-in first-out lists of message references: a plain one, and two
// queues that take their own lock around every operation.
//
// The list runs through the buffers themselves, so queuing allocates
// nothing and cannot fail: a completion thread pushes, and no exception may
// leave a completion.
#pragma once

#include "message_buffer.h"
#include "trace.h"
#include "win32_handles.h"

#include <atomic>
#include <cstddef>

// A first-in first-out list of message references, for one owner at a time:
// the messages of the read being framed, before they join a queue together.
class MessageList {
public:
    // What one queued message costs beyond its own bytes: the buffer's
    // bookkeeping, which shares its one block with the bytes, and the heap's
    // header and rounding for that block: 68 bytes on 32-bit, 96 on 64-bit.
    // Counted, so that a flood of tiny messages is bounded as well as one of
    // large ones.
    static constexpr std::size_t perMessageOverhead = sizeof(MessageBuffer) + 32;

    MessageList() = default;
    MessageList(const MessageList&) = delete;
    MessageList& operator=(const MessageList&) = delete;
    ~MessageList() { clear(); }

    // Appends a reference of the list's own; the caller keeps its reference.
    // A buffer is pushed once in its life; an empty reference queues nothing.
    void push(const MessageRef& ref) {
        MessageBuffer* buffer = MessageRef(ref).release();
        if (!buffer) {
            return;
        }
        buffer->next = nullptr;
        (tail ? tail->next : head) = buffer;
        tail = buffer;
        held.fetch_add(costOf(*buffer));
        nodes.fetch_add(1, std::memory_order_release);
    }

    // Moves every reference of `other`, in order, to the end of this list.
    void append(MessageList& other) {
        if (!other.head) {
            return;
        }
        (tail ? tail->next : head) = other.head;
        tail = other.tail;
        other.head = other.tail = nullptr;
        held.fetch_add(other.held.exchange(0));
        nodes.fetch_add(other.nodes.exchange(0), std::memory_order_release);
    }

    // Moves the oldest reference into `ref`; false when the list is empty.
    bool pop(MessageRef& ref) {
        MessageBuffer* buffer = head;
        if (!buffer) {
            return false;
        }
        head = buffer->next;
        if (!head) {
            tail = nullptr;
        }
        nodes.fetch_sub(1, std::memory_order_relaxed);
        held.fetch_sub(costOf(*buffer));
        ref = MessageRef::adopt(buffer);
        return true;
    }

    void clear() {
        while (MessageBuffer* buffer = head) {
            head = buffer->next;
            MessageRef::adopt(buffer).reset();
        }
        tail = nullptr;
        nodes.store(0);
        held.store(0);
    }

    std::size_t count() const { return nodes.load(std::memory_order_relaxed); }
    // Readable by another thread than the owner's: a consumer that finds the
    // queue empty need not take its lock at all, and one that finds it not
    // empty takes the lock, which orders the push before its pop.
    bool empty() const { return nodes.load(std::memory_order_acquire) == 0; }
    // The messages' bytes, each with perMessageOverhead; readable by another
    // thread, as empty() is.
    std::size_t heldBytes() const { return held.load(); }

private:
    static std::size_t costOf(const MessageBuffer& buffer) { return buffer.length + perMessageOverhead; }

    MessageBuffer* head = nullptr;
    MessageBuffer* tail = nullptr;
    std::atomic<std::size_t> nodes{0};
    // Sequentially consistent: the link's resume logic stores its held-back
    // flag and then reads this, while the consumer lowers this and then reads
    // the flag; weaker orders could let both miss the other.
    std::atomic<std::size_t> held{0};
};

// A list shared between threads, each operation under the queue's own lock.
// The lock spins briefly before it waits: it is only ever held for one list
// operation, and whoever holds it calls out to nothing. A link's queue of
// blocks to write.
class MessageQueue {
public:
    void push(const MessageRef& ref) EXCLUDES(lock) {
        const CriticalSectionGuard guard(lock);
        messages.push(ref);
    }
    bool pop(MessageRef& ref) EXCLUDES(lock) {
        const CriticalSectionGuard guard(lock);
        return messages.pop(ref);
    }
    void clear() EXCLUDES(lock) {
        const CriticalSectionGuard guard(lock);
        messages.clear();
    }

private:
    // They name the lock in the order they declare; nothing else of theirs
    // touches it.
    friend class ReceiveQueue;
    friend class MessageTrace;
    friend class Link;
    friend class ConnectionList;
    friend class Connection;

    CriticalSection lock ACQUIRED_BEFORE(traceFileLock){100};
    MessageList messages GUARDED_BY(lock);
};

// The queue of received messages on their way to the caller's dispatch,
// which also takes the messages the simulator lends in its own process. Each
// lent message must go back to the simulator: the close's drain shuts the
// queue to them, so that what it drains is every one ever queued. Its lock
// is its own, apart from MessageQueue's, because the two stand in different
// places of the lock order.
class ReceiveQueue {
public:
    static constexpr std::size_t perMessageOverhead = MessageList::perMessageOverhead;

    // Moves every message of `batch`, in order, to the end of the queue.
    void append(MessageList& batch) EXCLUDES(lock) {
        const CriticalSectionGuard guard(lock);
        messages.append(batch);
    }
    bool pop(MessageRef& ref) EXCLUDES(lock) {
        const CriticalSectionGuard guard(lock);
        return messages.pop(ref);
    }
    // Queues a message the simulator lends, unless the drain has begun;
    // false when it was not queued, and the caller hands it back.
    bool pushLent(const MessageRef& message) EXCLUDES(lock) {
        const CriticalSectionGuard guard(lock);
        if (lendingShut) {
            return false;
        }
        messages.push(message);
        return true;
    }
    // Takes the next message for the close's drain. The first call shuts the
    // queue to lent messages under the lock pushLent takes: every message
    // lent before it is drained, and none is queued after it.
    bool drain(MessageRef& message) EXCLUDES(lock) {
        const CriticalSectionGuard guard(lock);
        lendingShut = true;
        return messages.pop(message);
    }

    // Read without the lock, as MessageList allows.
    std::size_t count() const NO_THREAD_SAFETY_ANALYSIS { return messages.count(); }
    bool empty() const NO_THREAD_SAFETY_ANALYSIS { return messages.empty(); }
    std::size_t heldBytes() const NO_THREAD_SAFETY_ANALYSIS { return messages.heldBytes(); }

private:
    // They name the lock in the order they declare; nothing else of theirs
    // touches it.
    friend class MessageTrace;
    friend class Link;
    friend class ConnectionList;
    friend class Connection;

    CriticalSection lock ACQUIRED_BEFORE(MessageQueue::lock, traceFileLock){100};
    MessageList messages GUARDED_BY(lock);
    bool lendingShut GUARDED_BY(lock) = false;
};
