// What a connection does with the simulator's functions once it has them:
// requests built in simulator blocks, messages lent by the simulator, and
// every block handed back. The handshake that gets the functions lives apart,
// because only a 32-bit build can take part in it.
#include "bridge.h"

#include <cstring>

bool InProcessBridge::accept(const HostRecord& record) {
    switch (record.kind) {
    case HostRecord::Kind::Functions:
        // Two records racing for the same connection: only the first is taken.
        if (registrationTaken.exchange(true)) {
            return false;
        }
        hostAllocate = record.hostAllocate;
        hostDiscard = record.hostDiscard;
        hostCommit = record.hostCommit;
        hostRelease = record.hostRelease;
        hostRegistered.store(true, std::memory_order_release);
        return true;
    case HostRecord::Kind::Unregister:
        if (!registered()) {
            return false;
        }
        hostUnregister.store(record.hostUnregister);
        return true;
    case HostRecord::Kind::None:
        break;
    }
    return false;
}

std::uint8_t* InProcessBridge::allocateRequest(std::uint32_t identity, std::uint32_t length) {
    auto* block = static_cast<std::uint8_t*>(hostAllocate(hostContext.load(), identity, length));
    if (!block) {
        return nullptr;
    }
    if (outstandingCount == outstandingCapacity) {
        hostDiscard(hostContext.load(), identity, block);
        return nullptr;
    }
    std::memset(block, 0, length);
    outstandingHostBuffers[outstandingCount++] = {block, length};
    return block;
}

bool InProcessBridge::discardRequest(std::uint32_t identity, const std::uint8_t* block, std::uint32_t length) {
    OutstandingHostBuffer* const begin = outstandingHostBuffers;
    OutstandingHostBuffer* const end = begin + outstandingCount;
    for (OutstandingHostBuffer* entry = begin; entry != end; ++entry) {
        if (entry->data == block && entry->length == length) {
            hostDiscard(hostContext.load(), identity, entry->data);
            // The others keep their order: they are committed oldest first.
            std::memmove(entry, entry + 1, static_cast<std::size_t>(end - entry - 1) * sizeof *entry);
            --outstandingCount;
            return true;
        }
    }
    return false;
}

void InProcessBridge::commitRequests(std::uint32_t identity) {
    for (std::size_t i = 0; i < outstandingCount; ++i) {
        const OutstandingHostBuffer& entry = outstandingHostBuffers[i];
        hostCommit(hostContext.load(), identity, entry.length, entry.data);
    }
    outstandingCount = 0;
}

// Host-owned messages are queued only on registered connections, so the
// function to give them back is always there.
void InProcessBridge::returnMessage(std::uint32_t identity, MessageBuffer& message) {
    if (std::uint8_t* block = message.giveBack()) {
        hostRelease(hostContext.load(), identity, block);
    }
}

// Runs once the close has begun. The drain shuts the queue to the
// simulator, so what it takes and what is outstanding here is all the
// connection will ever hold of the simulator's. The client never frees a
// simulator block; each one goes back. The drain runs even on a connection
// that was not registered when the close began, since the simulator may
// register it and lend to it until the drain. Only a registered connection
// was offered, so its entry points are there.
void InProcessBridge::withdraw(std::uint32_t identity, bool lastConnection, ReceiveQueue& queue) {
    const HostUnregister unregister = hostUnregister.load();
    if (registered() && lastConnection && unregister) {
        unregister(reinterpret_cast<void*>(entryPoints->dispatch));
    }
    MessageRef message;
    while (queue.drain(message)) {
        if (message->hostOwned) {
            returnMessage(identity, *message.get());
        }
    }
    for (std::size_t i = 0; i < outstandingCount; ++i) {
        hostDiscard(hostContext.load(), identity, outstandingHostBuffers[i].data);
    }
    outstandingCount = 0;
}
