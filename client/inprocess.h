// The library's side of the simulator's own process, as the simulator sees
// it: the two functions it calls, on any of its threads, and the entry
// points the bridge tells it of. A connection's own side of the bridge is
// `bridge`.
#pragma once

#include "bridge.h"

#include <windows.h>

// What every connection's bridge tells the simulator of.
const BridgeEntryPoints& hostEntryPoints();

extern "C" {
// Called by the simulator with a HostFunctions or HostUnregister record:
// 1 accepted, 0 refused.
DWORD WINAPI registerHostFunctions(const void* record);
// Called by the simulator, on any thread, to queue a message it lends.
void WINAPI deliverHostMessage(DWORD hostContext, DWORD identity, DWORD length, void* message);
}
