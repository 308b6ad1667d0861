// What a connection does with the simulator's functions once it has them:
// requests built in simulator blocks, messages lent by the simulator, and
// every block handed back. The handshake that gets the functions lives apart,
// because only a 32-bit build can take part in it.
#include "inprocess.h"

#include "connection.h"
#include "requests.h"

#include <cstring>

namespace {

// Whoever sees the flag set also sees the functions stored before it.
bool registered(const Connection& connection) {
    return connection.bridge.hostRegistered.load(std::memory_order_acquire);
}

std::uint32_t contextOf(const Connection& connection) {
    return connection.bridge.hostContext.load();
}

}  // namespace

std::uint8_t* allocateHostRequest(Connection& connection, std::uint32_t length) {
    InProcessBridge& bridge = connection.bridge;
    auto* block = static_cast<std::uint8_t*>(
        bridge.hostAllocate(contextOf(connection), connection.identity(), length));
    if (!block) {
        return nullptr;
    }
    if (bridge.outstandingCount == InProcessBridge::outstandingCapacity) {
        bridge.hostDiscard(contextOf(connection), connection.identity(), block);
        return nullptr;
    }
    std::memset(block, 0, length);
    writeSendId(block, nextSendId(connection));
    bridge.outstandingHostBuffers[bridge.outstandingCount++] = {block, length};
    return block;
}

bool discardHostRequest(Connection& connection, const std::uint8_t* block, std::uint32_t length) {
    InProcessBridge& bridge = connection.bridge;
    OutstandingHostBuffer* const begin = bridge.outstandingHostBuffers;
    OutstandingHostBuffer* const end = begin + bridge.outstandingCount;
    for (OutstandingHostBuffer* entry = begin; entry != end; ++entry) {
        if (entry->data == block && entry->length == length) {
            bridge.hostDiscard(contextOf(connection), connection.identity(), entry->data);
            // The others keep their order: they are committed oldest first.
            std::memmove(entry, entry + 1, static_cast<std::size_t>(end - entry - 1) * sizeof *entry);
            --bridge.outstandingCount;
            return true;
        }
    }
    return false;
}

void commitHostRequests(Connection& connection) {
    InProcessBridge& bridge = connection.bridge;
    for (std::size_t i = 0; i < bridge.outstandingCount; ++i) {
        const OutstandingHostBuffer& entry = bridge.outstandingHostBuffers[i];
        bridge.hostCommit(contextOf(connection), connection.identity(), entry.length, entry.data);
    }
    bridge.outstandingCount = 0;
}

// Host-owned messages are queued only on registered connections, so the
// function to give them back is always there.
void returnHostMessage(Connection& connection, MessageBuffer& message) {
    if (std::uint8_t* block = message.giveBack()) {
        connection.bridge.hostRelease(contextOf(connection), connection.identity(), block);
    }
}

// Runs once the close has begun. The drain shuts the queue to the
// simulator, so what it takes and what is outstanding here is all the
// connection will ever hold of the simulator's. The client never frees a
// simulator block; each one goes back. The drain runs even on a connection
// that was not registered when the close began, since the simulator may
// register it and lend to it until the drain.
void withdrawFromHost(Connection& connection) {
    const HostUnregister unregister = connection.bridge.hostUnregister.load();
    if (registered(connection) && liveConnectionCount() == 1 && unregister) {
        unregister(reinterpret_cast<void*>(&SimConnect_CallDispatch));
    }
    MessageRef message;
    while (connection.drainHostMessage(message)) {
        if (message->hostOwned) {
            returnHostMessage(connection, *message.get());
        }
    }
    InProcessBridge& bridge = connection.bridge;
    for (std::size_t i = 0; i < bridge.outstandingCount; ++i) {
        bridge.hostDiscard(contextOf(connection), connection.identity(), bridge.outstandingHostBuffers[i].data);
    }
    bridge.outstandingCount = 0;
}

ConnectionRef findBridgeConnection(std::uint32_t identity, std::uint32_t hostContext) {
    const ConnectionListLock lock;
    for (Connection* connection = firstConnection(); connection; connection = connection->next) {
        if (connection->identity() == identity && contextOf(*connection) == hostContext) {
            return ConnectionRef(connection);
        }
    }
    return {};
}

// A message is taken only where it can be given back: on a registered
// connection whose close has not begun its drain, with bytes to lend. Otherwise nothing is
// queued and the block stays the simulator's. A message shorter than a
// header is queued all the same and handed back unread by the dispatch.
extern "C" void WINAPI deliverHostMessage(DWORD hostContext, DWORD identity, DWORD length, void* message) {
    if (!message) {
        return;
    }
    const ConnectionRef connection = findBridgeConnection(identity, hostContext);
    if (!connection || !registered(*connection.get())) {
        return;
    }
    traceMessage("from the simulator's process", static_cast<const std::uint8_t*>(message), length);
    const MessageRef lent = MessageBuffer::borrow(static_cast<std::uint8_t*>(message), length, identity);
    if (lent) {
        connection->enqueueHostMessage(lent);
    }
}
