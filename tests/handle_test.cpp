// Handles: a closed, stale or unknown handle touches no connection, and the
// connection list holds up while one thread opens and closes connections and
// another uses their handles.
#include "deadline.h"
#include "open_connection.h"
#include "test_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Counts every run of countCall; atomic because the handle-using thread in the second test runs it
// too. The first test zeroes it right before its loop, so a stray dispatch from either earlier
// test cannot hide there.
std::atomic<int> callbackCalls{0};

// Ignores the message and only counts, so any dispatch that reaches a connection holding a queued
// message shows up in callbackCalls.
void CALLBACK countCall(MessageHeader*, DWORD, void*) {
    ++callbackCalls;
}

// Every client operation that takes a handle, by name.
struct Operation {
    const char* name;
    std::function<HRESULT(HANDLE)> call;
};

// Built once, on first use. text is static so the Text lambda's pointer stays valid after this
// returns, and sizeof text is 6: five letters plus the terminator. Close comes last, so for each
// handle every other operation runs before the close is tried.
const std::vector<Operation>& operations() {
    static char text[] = "hello";
    static const std::vector<Operation> all = {
        {"CallDispatch", [](HANDLE h) { return SimConnect_CallDispatch(h, countCall, nullptr); }},
        {"SubscribeToSystemEvent", [](HANDLE h) { return SimConnect_SubscribeToSystemEvent(h, 0, "sim"); }},
        {"Text", [](HANDLE h) { return SimConnect_Text(h, 0x101, 1.0f, 0, sizeof text, text); }},
        {"FlightLoad", [](HANDLE h) { return SimConnect_FlightLoad(h, "a.fxml"); }},
        {"FlightPlanLoad", [](HANDLE h) { return SimConnect_FlightPlanLoad(h, "a.pln"); }},
        {"Close", [](HANDLE h) { return SimConnect_Close(h); }},
    };
    return all;
}

TEST(HandleTest, StaleAndUnknownHandlesTouchNoConnection) {
    auto oldPeer = makePeer(Transport::Pipe);
    TestConnection old = TestConnection::toPeer(*oldPeer);
    ASSERT_TRUE(old) << "the first connection opened";
    const HANDLE stale = old.handle();
    // Kept only to label the trace; the test must pass whether or not the address is reused.
    const void* oldAddress = old.get();
    ASSERT_EQ(old.close(), ResultSuccess);
    // Waiting for the count to reach zero lets the next connection reuse the freed memory, which
    // is the case this test most needs.
    ASSERT_TRUE(waitUntil("the closed connection to be freed", [] { return liveConnectionCount() == 0; }));

    // The next connection often takes the freed one's place in memory; the
    // stale handle must not reach it either way.
    auto peer = makePeer(Transport::Pipe);
    TestConnection live = TestConnection::toPeer(*peer);
    ASSERT_TRUE(live) << "the second connection opened";
    SCOPED_TRACE(live.get() == oldAddress ? "same address" : "another address");
    const HANDLE liveHandle = live.handle();
    // Handles must differ even when the second connection sits at the first one's address, so a
    // handle cannot be the bare pointer.
    EXPECT_NE(liveHandle, stale);
    ASSERT_TRUE(peer->write(message(16, 4, 0x44)));
    // One queued message makes both faults visible: a stray dispatch would run countCall, and a
    // stray drain would change queuedCount.
    ASSERT_TRUE(waitUntil("the live connection to queue its message", [&] { return live->queuedCount() == 1; }));

    // A value no open call returned; both it and the stale handle must fail all six operations,
    // twelve calls in all.
    const HANDLE unknown = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7E57));
    callbackCalls = 0;
    for (const HANDLE handle : {stale, unknown}) {
        for (const Operation& operation : operations()) {
            SCOPED_TRACE(operation.name);
            EXPECT_EQ(operation.call(handle), ResultFailure);
        }
    }
    // Zero means no CallDispatch, through either handle, delivered the live connection's queued
    // message.
    EXPECT_EQ(callbackCalls.load(), 0);
    {
        // Looked up by its own handle, not through the pointer: a stale
        // handle's close that reached the live connection has freed it.
        const ConnectionRef stillOpen = findConnection(liveHandle);
        ASSERT_TRUE(stillOpen) << "a stale handle's close reached the live connection";
        EXPECT_EQ(stillOpen->queuedCount(), 1u) << "nothing was taken from the live connection";
    }
    // A one-byte read that finds nothing shows the stray Text and load calls sent no bytes to the
    // peer.
    EXPECT_FALSE(peer->read(1, 200)) << "nothing was sent on the live connection";

    EXPECT_EQ(live.close(), ResultSuccess);
    // The handle is already closed, so this close must fail rather than free the connection a
    // second time.
    EXPECT_EQ(SimConnect_Close(liveHandle), ResultFailure) << "a second close frees nothing twice";
    EXPECT_TRUE(waitUntil("every connection and link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
}

TEST(HandleTest, OpeningAndClosingWhileAnotherThreadUsesTheHandles) {
    constexpr int rounds = 12;
    // Starts null, so the user thread first calls with a null handle, and those calls must fail
    // too.
    std::atomic<HANDLE> current{nullptr};
    std::atomic<bool> done{false};
    std::atomic<int> used{0};
    TestThread user(
        "the thread that uses the handles",
        [&] {
            char text[] = "x";
            while (!done.load()) {
                const HANDLE handle = current.load();
                const HRESULT dispatched = SimConnect_CallDispatch(handle, countCall, nullptr);
                const HRESULT sent = SimConnect_Text(handle, 0, 1.0f, 0, sizeof text, text);
                // Whatever the moment, a result is success or a failure, never a crash.
                used += dispatched == ResultSuccess || sent == ResultSuccess;
            }
        },
        [&] { done = true; });
    for (int round = 0; round < rounds; ++round) {
        auto peer = makePeer(Transport::Pipe);
        TestConnection connection = TestConnection::toPeer(*peer);
        ASSERT_TRUE(connection) << "round " << round;
        // Two queued messages give CallDispatch something to deliver; the write results are not
        // checked.
        peer->write(message(12, 4));
        peer->write(message(40, 9));
        // Sampled before the new handle is published. The previous handle is closed by now, so its
        // calls fail, and any growth must come from this round's handle.
        const int before = used.load();
        current = connection.handle();
        EXPECT_TRUE(waitUntil("the other thread to use the handle", [&] { return used.load() > before; }));
        // Rounds 0, 3, 6 and 9 break the link before closing, so four of the twelve closes happen
        // on a dead link.
        if (round % 3 == 0) {
            peer->abort();
        }
        // The user thread may be inside a call with this very handle while the close runs.
        EXPECT_EQ(connection.close(), ResultSuccess);
    }
    user.stop();
    // Each round waited for at least one success, so twelve rounds give at least 12.
    EXPECT_GE(used.load(), rounds) << "the other thread reached every connection while it lived";
    EXPECT_TRUE(waitUntil("every connection and link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
    // Besides the zero counts, the connection list itself must be empty.
    EXPECT_EQ(firstConnection(), nullptr);
}

// A load request exactly as the simulator must read it.
Bytes flightLoad(const char* path, std::uint32_t sendId) {
    Bytes bytes(sizeof(FlightLoadRequest));
    writeRequestHeader(bytes.data(), RequestType::FlightLoad, sizeof(FlightLoadRequest));
    writeSendId(bytes.data(), sendId);
    writeFlightLoad(bytes.data(), path);
    return bytes;
}

// One thread sends requests while another closes their handle, at a moment
// that moves from round to round. Each request either leaves whole before
// the close's flush or fails and sends nothing: the simulator reads only
// whole requests, numbered without a gap, and no more than succeeded.
TEST(HandleTest, ARequestRacingTheCloseLeavesWholeOrNotAtAll) {
    constexpr int rounds = 40;
    constexpr const char* path = "C:\\Flights\\racing the close.fxml";
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto peer = makePeer(Transport::Pipe);
        TestConnection connection = TestConnection::toPeer(*peer);
        ASSERT_TRUE(connection);
        const HANDLE handle = connection.handle();
        std::vector<Bytes> received;
        TestThread simulator(
            "the simulator",
            [&] {
                // Reads one header at a time; the first four bytes give the whole request's size.
                while (std::optional<Bytes> request = peer->read(sizeof(RequestHeader))) {
                    std::uint32_t size;
                    std::memcpy(&size, request->data(), sizeof size);
                    // The lower bound keeps size - sizeof(RequestHeader) from wrapping below zero.
                    // A size outside the range, or a body that cannot be read, keeps the bytes
                    // read so far and stops, so a torn request lands in received and fails the
                    // comparison below.
                    const auto rest = size >= sizeof(RequestHeader) && size <= 4096
                                          ? peer->read(size - sizeof(RequestHeader))
                                          : std::nullopt;
                    if (rest) {
                        request->insert(request->end(), rest->begin(), rest->end());
                    }
                    received.push_back(std::move(*request));
                    if (!rest) {
                        break;
                    }
                }
            },
            [&] { peer->interrupt(); });
        std::atomic<int> succeeded{0};
        std::atomic<bool> failed{false};
        TestThread requester(
            "the requester",
            [&] {
                for (;;) {
                    const HRESULT result = SimConnect_FlightLoad(handle, path);
                    if (result != ResultSuccess) {
                        // Any failure must be ResultFailure, not some other error code.
                        EXPECT_EQ(result, ResultFailure);
                        failed = true;
                        return;
                    }
                    ++succeeded;
                }
            },
            [&] { connection.close(); });
        // round % 8 runs 0 to 7, so the close comes after 1 to 8 successes and moves from round to
        // round.
        ASSERT_TRUE(waitUntil("requests to succeed before the close", [&] { return succeeded.load() > round % 8; }));
        EXPECT_EQ(connection.close(), ResultSuccess);
        EXPECT_TRUE(requester.finish(10000)) << "the requester ended with the close";
        EXPECT_TRUE(simulator.finish(10000)) << "the simulator ended with the close";
        EXPECT_TRUE(failed.load());
        // The simulator may see fewer requests than succeeded, never more.
        EXPECT_LE(received.size(), static_cast<std::size_t>(succeeded.load()));
        for (std::size_t i = 0; i < received.size(); ++i) {
            ASSERT_EQ(received[i], flightLoad(path, static_cast<std::uint32_t>(i + 1))) << "request " << i;
        }
    }
    EXPECT_TRUE(waitUntil("every connection and link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
}

}  // namespace
