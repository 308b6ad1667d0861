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
    return connection && connection->acceptHostRecord(read, hostEntryPoints()) ? 1 : 0;
}

// A message the simulator lends joins the connection that its identity and
// context name; when none does, nothing is taken and the block stays the
// simulator's.
extern "C" void WINAPI deliverHostMessage(DWORD hostContext, DWORD identity, DWORD length, void* message) {
    if (!message) {
        return;
    }
    if (const ConnectionRef connection = findBridgeConnection(identity, hostContext)) {
        connection->lend(static_cast<std::uint8_t*>(message), length, identity);
    }
}
