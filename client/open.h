// Connection establishment: the transport fallback chain behind SimConnect_Open.
#pragma once

#include "results.h"

#include <windows.h>

#include <cstdint>

class Connection;

// Where the caller is told that something arrived.
struct NotifyTargets {
    HWND window = nullptr;
    UINT message = 0;
    HANDLE event = nullptr;
};

// Success with the connected connection, offered to the in-process bridge,
// that notifies `targets` of everything it receives; Failure when no
// transport connected; InvalidArgument for an invalid configuration index.
// The connection is null unless a transport connected.
Outcome establishConnection(Connection*& connection, std::uint32_t configIndex, const NotifyTargets& targets);
