// A connection of the library's own to a peer of the test's, opened and
// accepted: the link of the peer's kind, and the largest message it takes;
// or to a simulator that answers, greeted with the open request.
#pragma once

#include "connection.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

inline Connection* openConnection(Peer& peer, std::uint32_t maxMessageSize = 41088) {
    auto* connection = new Connection(peer.family == 0 ? LinkKind::Pipe : LinkKind::Socket);
    EXPECT_EQ(connection->open(peer.family, peer.address.c_str(), peer.service.c_str(), maxMessageSize, true),
              Outcome::Success);
    EXPECT_TRUE(peer.accept());
    return connection;
}

// A connection to a listening simulator (a pipe for family 0) that has sent
// its open request as SimConnect_Open sends it; null when either failed.
inline Connection* openAndGreet(int family, const char* address, const std::string& service) {
    auto* connection = new Connection(family == 0 ? LinkKind::Pipe : LinkKind::Socket);
    if (connection->open(family, address, service.c_str(), Connection::sendCapacity, false) != Outcome::Success ||
        connection->sendOpenRequest("Tarvik") != Outcome::Success) {
        closeConnection(connection);
        return nullptr;
    }
    return connection;
}
