// The tests' view of what a connection keeps to itself: the send buffer and
// its last send id, and its request lock, which a test holds to park a
// request on it.
#pragma once

#include "connection.h"

#include <cstdint>

class ConnectionProbe {
public:
    static const std::uint8_t* sendBuffer(const Connection& connection) NO_THREAD_SAFETY_ANALYSIS {
        return connection.sendBuffer;
    }
    // Bytes built and not yet flushed.
    static std::uint32_t sendPosition(const Connection& connection) NO_THREAD_SAFETY_ANALYSIS {
        return connection.sendPosition;
    }
    static void setLastSendId(Connection& connection, std::uint32_t id) NO_THREAD_SAFETY_ANALYSIS {
        connection.sendIdCounter = id;
    }
    static CriticalSection& requestLock(Connection& connection) { return connection.requestLock; }
};
