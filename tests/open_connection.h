// A connection of the library's own to a peer of the test's, opened and
// accepted: the link of the peer's kind, and the largest message it takes.
#pragma once

#include "connection.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <cstdint>

inline Connection* openConnection(Peer& peer, std::uint32_t maxMessageSize = 41088) {
    auto* connection = new Connection(peer.family == 0 ? LinkKind::Pipe : LinkKind::Socket);
    EXPECT_EQ(connection->open(peer.family, peer.address.c_str(), peer.service.c_str(), maxMessageSize, true),
              Outcome::Success);
    EXPECT_TRUE(peer.accept());
    return connection;
}
