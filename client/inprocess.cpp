// The simulator's calls into the library: each finds the connection that the
// simulator's identity and context name, and hands it to that connection's
// bridge or receive queue.
#include "inprocess.h"

#include "connection.h"

const BridgeEntryPoints& hostEntryPoints() {
    static const BridgeEntryPoints entries = {&SimConnect_CallDispatch, &registerHostFunctions, &deliverHostMessage};
    return entries;
}

extern "C" DWORD WINAPI registerHostFunctions(const void* record) {
    const HostRecord read = readHostRecord(record);
    if (read.kind == HostRecord::Kind::None) {
        return 0;
    }
    const ConnectionRef connection = findBridgeConnection(read.identity, read.hostContext);
    return connection && connection->bridge.accept(read, hostEntryPoints()) ? 1 : 0;
}

// A message is taken only where it can be given back: on a registered
// connection, with bytes to lend. Otherwise nothing is queued and the block
// stays the simulator's. Once taken, it goes back exactly once: dispatched,
// drained by the close, or, when the close has shut the queue or there is no
// memory to queue it, at once. A message shorter than a header is queued all
// the same and handed back unread by the dispatch.
extern "C" void WINAPI deliverHostMessage(DWORD hostContext, DWORD identity, DWORD length, void* message) {
    if (!message) {
        return;
    }
    const ConnectionRef connection = findBridgeConnection(identity, hostContext);
    if (!connection || !connection->bridge.registered()) {
        return;
    }
    connection->messageTrace.message("from the simulator's process", static_cast<const std::uint8_t*>(message), length);
    auto* block = static_cast<std::uint8_t*>(message);
    const MessageRef lent = MessageBuffer::borrow(block, length, identity);
    if (!lent) {
        connection->bridge.returnBlock(identity, block);
        return;
    }
    connection->enqueueHostMessage(lent);
}
