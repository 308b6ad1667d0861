// How connections end: the close's pause and unlinking, Windows Sockets
// ended with the last one, and nothing left behind by many closed mid-traffic.
#include "deadline.h"
#include "memory.h"
#include "open_connection.h"
#include "winsock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(LifetimeTest, CloseUnlinksPausesAndEverythingIsFreed) {
    auto peer = makePeer(Transport::IPv4);
    ASSERT_TRUE(startWinsock());
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    EXPECT_EQ(firstConnection(), connection.get());
    EXPECT_EQ(liveConnectionCount(), 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.close(), ResultSuccess);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_EQ(firstConnection(), nullptr);
    // The read still outstanding at the close frees the connection later.
    EXPECT_TRUE(waitUntil("the connection and its link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
}

TEST(LifetimeTest, LastCloseEndsWindowsSockets) {
    ASSERT_TRUE(startWinsock());
    // A connection whose transport never connected holds no other reference,
    // so its close is the last and ends Windows Sockets.
    auto* connection = new Connection(LinkKind::Socket);
    EXPECT_EQ(closeConnection(connection, PendingRequests::Drop), Outcome::Success);
    EXPECT_EQ(liveConnectionCount(), 0);
    EXPECT_EQ(Link::liveLinkCount(), 0);
    EXPECT_FALSE(winsockStarted());
}

TEST(LifetimeTest, ManyConnectionsClosedMidTrafficLeakNothing) {
    ASSERT_TRUE(startWinsock());
    auto cycle = [](Transport transport, int round) {
        auto peer = makePeer(transport);
        TestConnection connection = TestConnection::toPeer(*peer);
        ASSERT_TRUE(connection) << transportName(transport) << ", round " << round;
        // Traffic both ways, still moving when the connection closes.
        peer->write(message(100, 4) + message(3000, 9));
        char text[64] = "hello";
        SimConnect_Text(connection.handle(), 0, 1.0f, 0, sizeof text, text);
        if (round % 2) {
            peer->abort();
        }
        connection.close();
    };
    for (int round = 0; round < 4; ++round) {  // settle what the first uses allocate once
        cycle(round % 2 ? Transport::Pipe : Transport::IPv6, round);
    }
    ASSERT_TRUE(waitUntil("the first links to be freed", [] { return Link::liveLinkCount() == 0; }));
    DWORD before = 0;
    GetProcessHandleCount(GetCurrentProcess(), &before);
    const std::size_t memoryBefore = heapBytesInUse();
    for (int round = 0; round < 40; ++round) {
        cycle(round % 3 == 0 ? Transport::Pipe : round % 3 == 1 ? Transport::IPv4 : Transport::IPv6, round);
    }
    EXPECT_TRUE(waitUntil("every connection and link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
    DWORD after = 0;
    GetProcessHandleCount(GetCurrentProcess(), &after);
    EXPECT_LE(after, before + 2) << "handles before " << before << ", after " << after;
    const std::size_t memoryAfter = heapBytesInUse();
    // Every block is back: one message left behind would show.
    EXPECT_LT(memoryAfter, memoryBefore + 64)
        << "heap bytes in use before " << memoryBefore << ", after " << memoryAfter;
}

}  // namespace
