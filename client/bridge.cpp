// What a connection does with the simulator's functions once it has them:
// requests built in simulator blocks, messages lent by the simulator, and
// every block handed back. The handshake that gets the functions lives apart,
// because only a 32-bit build can take part in it.
#include "bridge.h"

#include <cstring>

std::size_t OutstandingHostBuffers::find(const std::uint8_t* block, std::uint32_t length) const {
    for (std::size_t i = 0; i < used; ++i) {
        if (entries[i].data == block && entries[i].length == length) {
            return i;
        }
    }
    return used;
}

OutstandingHostBuffer OutstandingHostBuffers::takeOut(std::size_t index) {
    const OutstandingHostBuffer entry = entries[index];
    std::memmove(entries + index, entries + index + 1, (used - index - 1) * sizeof *entries);
    --used;
    return entry;
}

bool InProcessBridge::accept(const HostRecord& record, const BridgeEntryPoints& entries) {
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
        entryPoints.store(&entries);
        hostRegistered.store(true, std::memory_order_release);
        return true;
    case HostRecord::Kind::Unregister:
        if (!registered()) {
            return false;
        }
        hostUnregister.store(record.hostUnregister);
        return true;
    case HostRecord::Kind::None: break;
    }
    return false;
}

// The simulator's functions may re-enter the library on the same thread (a
// dispatch whose callback sends on this connection), so every entry leaves
// the list before the simulator is called with its block: what is listed is
// always what is still to be committed or discarded. A simulator that
// re-enters from hostAllocate finishes its nested request, commit included,
// before this one is listed, so the list is whole whenever the simulator
// runs.
std::uint8_t* InProcessBridge::allocateRequest(OutstandingHostBuffers& outstanding, std::uint32_t identity,
                                               std::uint32_t length) {
    auto* block = static_cast<std::uint8_t*>(hostAllocate(hostContext.load(), identity, length));
    if (!block) {
        return nullptr;
    }
    if (outstanding.full()) {
        hostDiscard(hostContext.load(), identity, block);
        return nullptr;
    }
    std::memset(block, 0, length);
    outstanding.add({block, length, identity});
    return block;
}

bool InProcessBridge::discardRequest(OutstandingHostBuffers& outstanding, const std::uint8_t* block,
                                     std::uint32_t length) {
    const std::size_t index = outstanding.find(block, length);
    if (index == outstanding.count()) {
        return false;
    }
    const OutstandingHostBuffer entry = outstanding.takeOut(index);
    hostDiscard(hostContext.load(), entry.owner, entry.data);
    return true;
}

// One entry at a time, oldest first, each out of the list before its commit:
// a request the simulator makes from inside hostCommit lists its block
// behind the ones still waiting, and its own flush commits those first. Each
// block is committed under the identity it was allocated under, as the
// simulator knows it, even when the link has broken or been reset since.
void InProcessBridge::commitRequests(OutstandingHostBuffers& outstanding) {
    while (outstanding.count() > 0) {
        const OutstandingHostBuffer entry = outstanding.takeOut(0);
        hostCommit(hostContext.load(), entry.owner, entry.length, entry.data);
    }
}

// Host-owned messages are taken only on registered connections, so the
// function to give them back is always there.
void InProcessBridge::returnMessage(MessageBuffer& message) {
    if (std::uint8_t* block = message.giveBack()) {
        returnBlock(message.owner, block);
    }
}

void InProcessBridge::returnBlock(std::uint32_t lentUnder, std::uint8_t* block) {
    hostRelease(hostContext.load(), lentUnder, block);
}

// Runs once the close has begun. The drain shuts the queue to the
// simulator, so what it takes and what is outstanding here is all the
// connection will ever hold of the simulator's; a block lent after that is
// handed straight back by the lend itself. The client never frees a
// simulator block; each one goes back. The drain runs even on a connection
// that was not registered when the close began, since the simulator may
// register it and lend to it until the drain.
void InProcessBridge::withdraw(bool lastConnection, ReceiveQueue& queue, OutstandingHostBuffers& outstanding) {
    const HostUnregister unregister = hostUnregister.load();
    if (registered() && lastConnection && unregister) {
        unregister(reinterpret_cast<void*>(entryPoints.load()->dispatch));
    }
    MessageRef message;
    while (queue.drain(message)) {
        if (message->hostOwned) {
            returnMessage(*message.get());
        }
    }
    while (outstanding.count() > 0) {
        const OutstandingHostBuffer entry = outstanding.takeOut(0);
        hostDiscard(hostContext.load(), entry.owner, entry.data);
    }
}
