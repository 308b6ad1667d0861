// Connection establishment: the transport fallback chain behind SimConnect_Open.
#pragma once

#include "results.h"

#include <cstdint>

class Connection;
struct NotifyTargets;

// Success with the connected connection, offered to the in-process bridge,
// that notifies `targets` of everything it receives; Failure when no
// transport connected; InvalidArgument for an invalid configuration index.
// The connection is null unless a transport connected.
Outcome establishConnection(Connection*& connection, std::uint32_t configIndex, const NotifyTargets& targets);
