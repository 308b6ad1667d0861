// Links and connections over real pipes and loopback sockets, against a peer
// the test drives itself.
#include "deadline.h"
#include "open_connection.h"
#include "winsock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Dispatch callback: copies each message, from its header through `size` bytes, into the vector of
// Bytes passed as context, so the tests can compare whole messages after the dispatch call has
// returned.
void CALLBACK collect(MessageHeader* message, DWORD size, void* context) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
    static_cast<std::vector<Bytes>*>(context)->emplace_back(bytes, bytes + size);
}

// Dispatches until `count` messages came or the time is up; the last result.
HRESULT dispatchUntil(HANDLE handle, std::vector<Bytes>& seen, std::size_t count) {
    // Each pass overwrites this, so only the result of the last dispatch call reaches the caller,
    // and a failure on an earlier pass is hidden by a later success.
    HRESULT result = ResultSuccess;
    // The wait's own outcome is ignored: on a timeout the caller learns of it only from seen
    // holding fewer than count messages.
    waitUntil("the messages to be dispatched", [&] {
        result = SimConnect_CallDispatch(handle, collect, &seen);
        return seen.size() >= count;
    });
    return result;
}

// Runs each test once per transport, through the instantiation below. SetUp gives every test a
// fresh peer and a connection whose second toPeer argument, 64, is the largest message the framing
// test lets through: 65 is refused.
class LinkTransportTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        startWinsock();
        peer = makePeer(GetParam());
        connection = TestConnection::toPeer(*peer, 64);
        ASSERT_TRUE(connection);
    }

    std::unique_ptr<Peer> peer;
    TestConnection connection;
};

// Four calls made back to back must reach the peer as one stream in call order. The third header
// argument rises from 1 to 4, and strings sit in fixed fields. For example, the subscription is 16
// header bytes, 4 for the id and 256 for "sim", 276 in all.
TEST_P(LinkTransportTest, RequestsLeaveByteForByteInOrder) {
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(connection.handle(), 7, "sim"), ResultSuccess);
    EXPECT_EQ(SimConnect_Text(connection.handle(), 0x101, 5.0f, 0, 0, nullptr), ResultSuccess);
    EXPECT_EQ(SimConnect_FlightLoad(connection.handle(), "C:\\a.fxml"), ResultSuccess);
    EXPECT_EQ(SimConnect_FlightPlanLoad(connection.handle(), "b.pln"), ResultSuccess);
    // The float's raw bit pattern, copied as it lies in memory, just as u32(0x3F800000) spells
    // 1.0f in the large-write test.
    Bytes seconds(4);
    const float five = 5.0f;
    std::memcpy(seconds.data(), &five, 4);
    const Bytes expected = header(16 + 4 + 256, 0xF0000017, 1) + u32(7) + field("sim", 256) +
                           header(32, 0xF0000040, 2) + u32(0x101) + seconds + u32(0) + u32(0) +
                           header(16 + 260, 0xF000003D, 3) + field("C:\\a.fxml", 260) +
                           header(16 + 260, 0xF000003F, 4) + field("b.pln", 260);
    EXPECT_EQ(peer->read(expected.size()), expected);
}

TEST_P(LinkTransportTest, MessagesArriveWholeAndInOrder) {
    // Only the first 2 bytes of this 40-byte message go out with the others, so the link must keep
    // a size field cut in half across reads.
    const Bytes split = message(40, 9, 0xAB);
    ASSERT_TRUE(
        peer->write(message(12, 2) + message(4, 0) + message(64, 4, 0x55) + Bytes(split.begin(), split.begin() + 2)));
    // Makes it likely that the client reads the first write before the rest arrives.
    Sleep(50);
    ASSERT_TRUE(peer->write(Bytes(split.begin() + 2, split.end())));
    std::vector<Bytes> seen;
    EXPECT_EQ(dispatchUntil(connection.handle(), seen, 3), ResultSuccess);
    // The 4-byte message is framed but is too short to hand to a callback.
    EXPECT_EQ(seen, (std::vector<Bytes>{message(12, 2), message(64, 4, 0x55), split}));
}

// Each case sends one valid 64-byte message and then a lone size field: 65 is over the limit of
// 64, and 3 is too small. The message before the bad size must still be dispatched, and then
// dispatch and requests fail with the link's status.
TEST_P(LinkTransportTest, FramingFailuresCloseTheLinkAfterWhatCameBefore) {
    struct Case {
        std::uint32_t badSize;
        CloseReason reason;
    };
    for (const Case c : {Case{65, CloseReason::MessageTooLarge}, Case{3, CloseReason::MessageTooSmall}}) {
        SCOPED_TRACE(c.badSize);
        // The first case leaves the link broken, so the second starts on a new peer and connection
        // with the same limit.
        if (connection->isBroken()) {
            connection.close();
            peer = makePeer(GetParam());
            connection = TestConnection::toPeer(*peer, 64);
            ASSERT_TRUE(connection);
        }
        ASSERT_TRUE(peer->write(message(64, 7) + u32(c.badSize)));
        ASSERT_TRUE(waitUntil("the link to break", [&] { return connection->isBroken(); }));
        EXPECT_EQ(connection->lastCloseReason(), c.reason);
        EXPECT_EQ(connection->failureStatus(), static_cast<std::int32_t>(0x80004004));
        std::vector<Bytes> seen;
        EXPECT_EQ(SimConnect_CallDispatch(connection.handle(), collect, &seen), static_cast<HRESULT>(0x80004004));
        EXPECT_EQ(seen, std::vector<Bytes>{message(64, 7)});
        EXPECT_EQ(SimConnect_FlightLoad(connection.handle(), "x"), static_cast<HRESULT>(0x80004004));
    }
}

TEST_P(LinkTransportTest, PeerLeavingBreaksTheLink) {
    peer->close();
    ASSERT_TRUE(waitUntil("the link to break", [&] { return connection->isBroken(); }));
    // A socket says goodbye with a read of nothing; a pipe just breaks.
    if (GetParam() == Transport::Pipe) {
        EXPECT_EQ(connection->lastCloseReason(), CloseReason::Disconnected);
        EXPECT_EQ(connection->failureStatus(), static_cast<std::int32_t>(0xC000014B));
    } else {
        EXPECT_EQ(connection->lastCloseReason(), CloseReason::PeerClosed);
        EXPECT_EQ(connection->failureStatus(), static_cast<std::int32_t>(0xC000013E));
    }
    // Once broken, a request fails with exactly the status the link recorded.
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(connection.handle(), 0, "sim"), connection->failureStatus());
    EXPECT_EQ(connection.close(), ResultSuccess);
}

TEST_P(LinkTransportTest, PeerAbortingBreaksTheLink) {
    peer->abort();
    ASSERT_TRUE(waitUntil("the link to break", [&] { return connection->isBroken(); }));
    EXPECT_EQ(connection->lastCloseReason(), CloseReason::Disconnected);
    const auto status = static_cast<std::uint32_t>(connection->failureStatus());
    if (GetParam() == Transport::Pipe) {
        EXPECT_EQ(status, 0xC000014Bu);
    } else {
        // A reset reads as a remote disconnect on some systems.
        EXPECT_TRUE(status == 0xC000020Du || status == 0xC000013Cu) << std::hex << status;
    }
}

TEST_P(LinkTransportTest, LargeWritesLeaveWholeAndInOrder) {
    // The Text request's fixed part is 32 bytes (see the layout below), so each whole request
    // fills sendCapacity exactly. Five of them test that large writes are neither split among
    // themselves nor reordered.
    const std::uint32_t n = Connection::sendCapacity - 32;  // the largest text that fits
    Bytes expected;
    for (std::uint8_t i = 1; i <= 5; ++i) {
        const Bytes text(n, i);
        EXPECT_EQ(SimConnect_Text(connection.handle(), 1, 1.0f, i, n, const_cast<std::uint8_t*>(text.data())),
                  ResultSuccess);
        expected = expected + header(32 + n, 0xF0000040, i) + u32(1) + u32(0x3F800000) + u32(i) + u32(n) + text;
    }
    // Returns nothing if the bytes do not all arrive within 20 s, hence the ASSERT before the
    // comparison.
    const auto received = peer->read(expected.size(), 20000);
    ASSERT_TRUE(received);
    EXPECT_TRUE(*received == expected);
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkTransportTest,
                         ::testing::Values(Transport::Pipe, Transport::IPv4, Transport::IPv6),
                         [](const auto& info) { return transportName(info.param); });

// close was given 0x103, which is not negative. failureStatus substitutes ResultFailure, and
// requests return it too, so a broken link never hands out a non-failure status.
TEST(LinkTest, BrokenLinkAlwaysReportsANegativeStatus) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    connection->close(CloseReason::IoFailed, 0x103);  // a status that is not a failure
    EXPECT_TRUE(connection->isBroken());
    EXPECT_EQ(connection->failureStatus(), ResultFailure);
    EXPECT_EQ(SimConnect_Text(connection.handle(), 0, 0.0f, 0, 0, nullptr), ResultFailure);
}

// Five rounds, because whether the pipe breaks before or during the client's reads varies from run
// to run. After the large message is delivered, dispatch must fail with the pipe's disconnect
// status, the same one PeerLeavingBreaksTheLink expects for pipes.
TEST(LinkTest, PeerGoneBeforeTheNextReadBreaksTheLink) {
    // The pipe is long broken by the time the client reads the last part of
    // the message, so that read is refused at once rather than completing.
    for (int round = 0; round < 5; ++round) {
        auto peer = makePeer(Transport::Pipe);
        TestConnection connection = TestConnection::toPeer(*peer);
        ASSERT_TRUE(connection);
        const Bytes large = message(20000, 7, 0x5A);
        ASSERT_TRUE(peer->write(large));
        peer->close();
        std::vector<Bytes> seen;
        dispatchUntil(connection.handle(), seen, 1);
        EXPECT_EQ(seen, std::vector<Bytes>{large});
        EXPECT_TRUE(waitUntil("the link to break", [&] { return connection->isBroken(); })) << round;
        EXPECT_EQ(connection->lastCloseReason(), CloseReason::Disconnected);
        EXPECT_EQ(SimConnect_CallDispatch(connection.handle(), collect, &seen), static_cast<HRESULT>(0xC000014B));
    }
}

// isBroken follows only the latest close. An orderly close (None, 0) clears the broken state, and
// a failing close sets it again, even after the link was already closed.
TEST(LinkTest, TheLatestCloseDecidesWhetherTheLinkIsBroken) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    connection->close(CloseReason::None, 0);
    EXPECT_FALSE(connection->isBroken());
    // A failure reported after the link closed still counts, with a status
    // that reads as a failure.
    connection->close(CloseReason::Cancelled, static_cast<std::int32_t>(0xC0000120));
    EXPECT_TRUE(connection->isBroken());
    EXPECT_EQ(connection->lastCloseReason(), CloseReason::Cancelled);
    EXPECT_EQ(connection->failureStatus(), static_cast<std::int32_t>(0xC0000120));
    connection->close(CloseReason::None, 0);
    EXPECT_FALSE(connection->isBroken());
}

// Refusing the block, the link drops its hold on it: a use count of 1 means the caller's ref is
// the only one left, so the caller still owns the block.
TEST(LinkTest, ClosedLinkRefusesBlocksAndLeavesThemToTheCaller) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    connection->close(CloseReason::None, 0);
    const std::uint8_t block[16] = {16};
    const MessageRef ref = MessageBuffer::create(block, 16, connection->identity());
    EXPECT_FALSE(connection->enqueueSend(ref));
    EXPECT_EQ(ref.useCount(), 1) << "the link kept no reference";
    EXPECT_FALSE(connection->isBroken()) << "an orderly close is no failure";
}

// Open links here have nonzero identities. reset moves the identity up by exactly one, and close
// sets it to 0.
TEST(LinkTest, IdentitiesAreFreshAndNeverZero) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    const std::uint32_t first = connection->identity();
    EXPECT_NE(first, 0u);
    connection->reset();
    EXPECT_EQ(connection->identity(), first + 1);
    connection->close(CloseReason::None, 0);
    EXPECT_EQ(connection->identity(), 0u);
}

}  // namespace
