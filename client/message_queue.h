// A first-in first-out list of message references with the lock its owner
// takes around every push, pop and clear. The lock spins briefly before it
// waits: it is only ever held for one list operation.
//
// Nothing here throws: a push that cannot have its node says so, because a
// completion thread pushes, and no exception may leave a completion.
#pragma once

#include "message_buffer.h"
#include "win32_handles.h"

#include <atomic>
#include <cstddef>
#include <new>

class MessageQueue {
public:
    // What one queued message costs beyond its own bytes: the buffer object,
    // the list node, and the heap's bookkeeping for them and for the block
    // (about 90 bytes in a 64-bit process). Counted, so that a flood of tiny
    // messages is bounded as well as one of large ones.
    static constexpr std::size_t perMessageOverhead = 96;

    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;
    ~MessageQueue() { clear(); }

    // Appends a reference of the queue's own; the caller keeps its reference.
    // False, and nothing queued, when there is no memory for the node.
    bool push(const MessageRef& ref) {
        // The cost is kept with the node: whoever takes the block over later
        // may change the buffer, but the count must come back to what it was.
        Node* node = new (std::nothrow) Node{ref, nullptr, (ref ? ref->length : 0) + perMessageOverhead};
        if (!node) {
            return false;
        }
        (tail ? tail->next : head) = node;
        tail = node;
        ++nodes;
        held.fetch_add(node->cost);
        return true;
    }

    // Moves the oldest reference into `ref`; false when the queue is empty.
    bool pop(MessageRef& ref) {
        if (!head) {
            return false;
        }
        Node* node = head;
        head = node->next;
        if (!head) {
            tail = nullptr;
        }
        --nodes;
        held.fetch_sub(node->cost);
        ref = std::move(node->ref);
        delete node;
        return true;
    }

    void clear() {
        while (Node* node = head) {
            head = node->next;
            delete node;
        }
        tail = nullptr;
        nodes = 0;
        held.store(0);
    }

    std::size_t count() const { return nodes; }
    // The queued messages' bytes, each with perMessageOverhead. Changed under
    // the lock, readable without it.
    std::size_t heldBytes() const { return held.load(); }

    CriticalSection lock{100};

private:
    struct Node {
        MessageRef ref;
        Node* next;
        std::size_t cost;
    };

    Node* head = nullptr;
    Node* tail = nullptr;
    std::size_t nodes = 0;
    std::atomic<std::size_t> held{0};
};
