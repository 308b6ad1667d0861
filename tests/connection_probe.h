// The tests' view of what a connection keeps to itself: the send buffer and
// its last send id, the simulator's blocks still outstanding, and its request
// lock, which a test holds to look at what it guards or to park a request on
// it. Whatever the lock guards is read under it, as the library reads it.
#pragma once

#include "connection.h"

#include <cstdint>

class ConnectionProbe {
public:
    // Holds a connection's request lock for as long as it lives.
    class SCOPED_CAPABILITY RequestHold {
    public:
        explicit RequestHold(Connection& connection) ACQUIRE(connection.requestLock) : guard(connection.requestLock) {}
        ~RequestHold() RELEASE() {}
        RequestHold(const RequestHold&) = delete;
        RequestHold& operator=(const RequestHold&) = delete;

    private:
        const CriticalSectionGuard guard;
    };

    static const std::uint8_t* sendBuffer(const Connection& connection) REQUIRES(connection.requestLock) {
        return connection.sendBuffer;
    }
    // Bytes built and not yet flushed.
    static std::uint32_t sendPosition(const Connection& connection) REQUIRES(connection.requestLock) {
        return connection.sendPosition;
    }
    static void setLastSendId(Connection& connection, std::uint32_t id) REQUIRES(connection.requestLock) {
        connection.sendIdCounter = id;
    }
    // The simulator's blocks that hold requests not yet committed or discarded.
    static std::size_t outstanding(const Connection& connection) REQUIRES(connection.requestLock) {
        return connection.hostBlocks.count();
    }
};
