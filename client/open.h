// Connection establishment: the transport fallback chain behind SimConnect_Open.
#pragma once

#include <windows.h>

#include <cstdint>

// Internal results: 0 connected, with the connection in the slot; 1 no
// transport connected; 3 invalid configuration index. The slot is null
// unless a transport connected.
int establishConnection(HANDLE* handleSlot, std::uint32_t configIndex);
