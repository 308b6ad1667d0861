// A first-in first-out list of message references with the lock its owner
// takes around every push, pop and clear. The lock spins briefly before it
// waits: it is only ever held for one list operation.
#pragma once

#include "message_buffer.h"
#include "win32_handles.h"

#include <deque>

class MessageQueue {
public:
    // Appends a reference of the queue's own; the caller keeps its reference.
    void push(const MessageRef& ref) { nodes.push_back(ref); }

    // Moves the oldest reference into `ref`; false when the queue is empty.
    bool pop(MessageRef& ref) {
        if (nodes.empty()) {
            return false;
        }
        ref = std::move(nodes.front());
        nodes.pop_front();
        return true;
    }

    void clear() { nodes.clear(); }
    std::size_t count() const { return nodes.size(); }

    CriticalSection lock{100};

private:
    std::deque<MessageRef> nodes;
};
