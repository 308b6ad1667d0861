// Requests on a real connection: their send ids, those that cannot be sent,
// those that race the close of their handle, and operations on no connection
// at all.
#include "connection_probe.h"
#include "deadline.h"
#include "open_connection.h"
#include "pause_gate.h"
#include "test_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace {

TEST(RequestTest, SendIdsStartAtOneAndSkipZeroWhenTheyWrap) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    EXPECT_EQ(SimConnect_FlightLoad(connection.handle(), "a"), ResultSuccess);
    {
        Connection& inside = *connection;
        const ConnectionProbe::RequestHold hold(inside);
        ConnectionProbe::setLastSendId(inside, 0xFFFFFFFE);
    }
    EXPECT_EQ(SimConnect_FlightLoad(connection.handle(), "b"), ResultSuccess);
    EXPECT_EQ(SimConnect_FlightLoad(connection.handle(), "c"), ResultSuccess);
    const Bytes expected = header(276, 0xF000003D, 1) + field("a", 260) + header(276, 0xF000003D, 0xFFFFFFFF) +
                           field("b", 260) + header(276, 0xF000003D, 1) + field("c", 260);
    EXPECT_EQ(peer->read(expected.size()), expected);
}

TEST(RequestTest, RequestsThatDoNotFitSendNothing) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    const std::string name255(255, 'n'), name256(256, 'N'), path259(259, 'p'), path260(260, 'P');
    const std::uint32_t largestText = Connection::sendCapacity - 32;
    Bytes text(largestText + 1, 't');

    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(connection.handle(), 1, name255.c_str()), ResultSuccess);      // id 1
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(connection.handle(), 1, name256.c_str()), ResultTextTooLong);  // id 2
    Connection& inside = *connection;
    {
        const ConnectionProbe::RequestHold hold(inside);
        EXPECT_EQ(ConnectionProbe::sendPosition(inside), 0u);
    }
    EXPECT_EQ(SimConnect_FlightPlanLoad(connection.handle(), path259.c_str()), ResultSuccess);  // id 3
    EXPECT_EQ(SimConnect_FlightLoad(connection.handle(), path260.c_str()), ResultTextTooLong);  // id 4
    EXPECT_EQ(SimConnect_Text(connection.handle(), 0, 1.0f, 0, largestText + 1, text.data()), ResultFailure);
    EXPECT_EQ(SimConnect_Text(connection.handle(), 0, 1.0f, 0, 0xFFFFFFF0u, text.data()), ResultFailure);
    EXPECT_EQ(SimConnect_Text(connection.handle(), 0, 1.0f, 0, 3, nullptr), ResultFailure);
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(connection.handle(), 2, nullptr), ResultSuccess);  // id 5
    {
        const ConnectionProbe::RequestHold hold(inside);
        const std::uint8_t* buffer = ConnectionProbe::sendBuffer(inside);
        EXPECT_TRUE(std::all_of(buffer, buffer + Connection::sendCapacity, [](std::uint8_t b) { return b == 0; }))
            << "the send buffer stays zero-filled";
    }

    const Bytes expected = header(276, 0xF0000017, 1) + u32(1) + field(name255, 256) + header(276, 0xF000003F, 3) +
                           field(path259, 260) + header(276, 0xF0000017, 5) + u32(2) + field("", 256);
    EXPECT_EQ(peer->read(expected.size()), expected);
    EXPECT_FALSE(peer->read(1, 200)) << "nothing else was sent";
}

// A request that found its connection just before the close claimed the
// handle is held where only its look under the request lock can tell: the
// close runs whole meanwhile, and the request then fails and sends nothing.
TEST(RequestTest, ARequestHeldPastTheCloseOfItsHandleSendsNothing) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    const HANDLE handle = connection.handle();
    ASSERT_EQ(SimConnect_FlightLoad(handle, "before"), ResultSuccess);
    HRESULT late = ResultSuccess;
    {
        PauseGate gate(PausePoint::RequestTurn);
        TestThread requester(
            "the late request", [&] { late = SimConnect_FlightLoad(handle, "late"); }, [&] { gate.letGo(); });
        ASSERT_TRUE(gate.waitArrived()) << "the request came to the gate";
        EXPECT_EQ(connection.close(), ResultSuccess);
        gate.letGo();
        EXPECT_TRUE(requester.finish(10000));
    }
    EXPECT_EQ(late, ResultFailure);
    EXPECT_EQ(peer->read(276), header(276, 0xF000003D, 1) + field("before", 260));
    EXPECT_FALSE(peer->read(1, 500)) << "nothing after the close";
    EXPECT_TRUE(waitUntil("the connection and its link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
}

// A request parked on the request lock itself (the test holds it) while a
// close claims the handle: the look at the claim comes after the lock, so
// the request fails and sends nothing, whichever of the two gets the lock
// first once the test lets it go.
TEST(RequestTest, ARequestParkedOnTheRequestLockWhileTheCloseClaimsItsHandleSendsNothing) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    const HANDLE handle = connection.handle();
    Connection& inside = *connection;
    HRESULT late = ResultSuccess;
    HRESULT closed = ResultFailure;
    {
        PauseGate gate(PausePoint::RequestTurn);
        gate.letGo();  // passes every request, telling of each
        // Both wait on the request lock alone, which the guard below lets go
        // before they are joined, whatever becomes of the test.
        std::optional<TestThread> requester, closer;
        {
            const ConnectionProbe::RequestHold parked(inside);
            requester.emplace("the late request", [&] { late = SimConnect_FlightLoad(handle, "late"); });
            EXPECT_TRUE(gate.waitArrived()) << "the request passed its lookup";
            closer.emplace("the closing thread", [&] { closed = SimConnect_Close(handle); });
            EXPECT_TRUE(waitUntil("the close to claim the handle", [&] { return !findConnection(handle); }));
        }
        EXPECT_TRUE(requester->finish(10000));
        EXPECT_TRUE(closer->finish(10000));
    }
    EXPECT_EQ(late, ResultFailure);
    EXPECT_EQ(closed, ResultSuccess);
    EXPECT_FALSE(peer->read(1, 500)) << "nothing was sent";
    EXPECT_TRUE(waitUntil("the connection and its link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
}

TEST(RequestTest, NullHandlesFailAtOnce) {
    char text[] = "x";
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(nullptr, 0, "sim"), ResultFailure);
    EXPECT_EQ(SimConnect_Text(nullptr, 0, 1.0f, 0, 2, text), ResultFailure);
    EXPECT_EQ(SimConnect_FlightLoad(nullptr, "a"), ResultFailure);
    EXPECT_EQ(SimConnect_FlightPlanLoad(nullptr, "a"), ResultFailure);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SimConnect_Close(nullptr), ResultFailure);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
}

}  // namespace
