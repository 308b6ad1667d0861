// The receive queue, SimConnect_CallDispatch and the caller's notifications,
// on real connections to a peer the test drives itself.
#include "connection.h"
#include "deadline.h"
#include "open_connection.h"
#include "pause_gate.h"
#include "peer.h"
#include "test_thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>

namespace {

// One call of a test callback, as the callback saw it.
struct Call {
    int callback;  // which of the test's callbacks was called
    void* context;
    Bytes bytes;
    bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* out) {
    *out << "{callback " << call.callback << ", context " << call.context << ", " << call.bytes.size() << " bytes, id "
         << (call.bytes.size() >= 12 ? call.bytes[8] : -1) << "}";
}

// Every call of record<Tag>, in order; each test starts it empty.
std::vector<Call> calls;

template <int Tag>
void CALLBACK record(MessageHeader* message, DWORD size, void* context) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
    calls.push_back({Tag, context, Bytes(bytes, bytes + size)});
}

const auto dispatchAllCallback = reinterpret_cast<DispatchCallback>(static_cast<std::intptr_t>(-2));
void* const dispatchAllContext = reinterpret_cast<void*>(static_cast<std::intptr_t>(-3));

// A connection to a fresh peer, closed the way the application closes it
// when the session goes.
struct Session {
    explicit Session(Transport transport = Transport::Pipe)
        : peer(makePeer(transport)), connection(TestConnection::toPeer(*peer)) {}

    std::unique_ptr<Peer> peer;
    TestConnection connection;
    const bool opened = static_cast<bool>(connection);
};

bool waitQueued(Connection* connection, std::size_t count) {
    return waitUntil("the queue to hold the messages sent", [&] { return connection->queuedCount() == count; });
}

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
};

TEST_F(DispatchTest, EmptyQueueCallsNothingButRemembersTheCallback) {
    Session session;
    ASSERT_TRUE(session.opened);
    int context = 0;
    EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), record<1>, &context), ResultSuccess);
    EXPECT_TRUE(calls.empty());

    const Bytes later = message(20, 4, 0x5A);
    ASSERT_TRUE(session.peer->write(later));
    ASSERT_TRUE(waitQueued(session.connection.get(), 1));
    EXPECT_EQ(SimConnect_CallDispatch(nullptr, dispatchAllCallback, dispatchAllContext), ResultFailure);
    EXPECT_EQ(calls, (std::vector<Call>{{1, &context, later}}));
}

TEST_F(DispatchTest, QueuedMessagesArriveInOrderInOneCall) {
    Session session;
    ASSERT_TRUE(session.opened);
    const Bytes first = message(12, 2), second = message(16 + 4 + 8, 4, 0xE1), third = message(300, 77, 0x3C);
    ASSERT_TRUE(session.peer->write(first + second + third));
    ASSERT_TRUE(waitQueued(session.connection.get(), 3));
    int context = 0;
    EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), record<1>, &context), ResultSuccess);
    EXPECT_EQ(calls, (std::vector<Call>{{1, &context, first}, {1, &context, second}, {1, &context, third}}));
    EXPECT_EQ(session.connection->queuedCount(), 0u);
}

// A callback that, on its first call, has the peer send one more message and
// waits until the connection has queued it.
struct SendWhileDispatching {
    Session* session;
    Bytes extra;
    std::vector<Bytes> seen;
    bool extraQueued = false;
};

void CALLBACK sendWhileDispatching(MessageHeader* message, DWORD size, void* context) {
    auto* state = static_cast<SendWhileDispatching*>(context);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
    state->seen.emplace_back(bytes, bytes + size);
    if (state->seen.size() == 1) {
        state->extraQueued =
            state->session->peer->write(state->extra) && waitQueued(state->session->connection.get(), 1);
    }
}

TEST_F(DispatchTest, MessageArrivingDuringTheCallbackIsDeliveredInTheSameCall) {
    Session session;
    ASSERT_TRUE(session.opened);
    const Bytes first = message(16, 4, 0x01);
    SendWhileDispatching state{&session, message(24, 9, 0x02), {}};
    ASSERT_TRUE(session.peer->write(first));
    ASSERT_TRUE(waitQueued(session.connection.get(), 1));
    EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), sendWhileDispatching, &state), ResultSuccess);
    EXPECT_TRUE(state.extraQueued);
    EXPECT_EQ(state.seen, (std::vector<Bytes>{first, state.extra}));
}

TEST_F(DispatchTest, NullCallbackTakesNothingAndKeepsTheRememberedPair) {
    Session session;
    ASSERT_TRUE(session.opened);
    int remembered = 0, other = 0;
    EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), record<1>, &remembered), ResultSuccess);
    const Bytes first = message(12, 5), second = message(24, 6, 0x11);
    ASSERT_TRUE(session.peer->write(first + second));
    ASSERT_TRUE(waitQueued(session.connection.get(), 2));

    EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), nullptr, &other), ResultFailure);
    EXPECT_EQ(session.connection->queuedCount(), 2u);
    EXPECT_TRUE(calls.empty());
    // The dispatch-all form shows which pair is remembered, and gets everything.
    EXPECT_EQ(SimConnect_CallDispatch(nullptr, dispatchAllCallback, dispatchAllContext), ResultFailure);
    EXPECT_EQ(calls, (std::vector<Call>{{1, &remembered, first}, {1, &remembered, second}}));
}

// A dispatch-all pass on another thread reads the remembered pair while the
// caller dispatches with a new one (and may free the old context): the pass
// uses the pair it read, and every later pass uses the caller's new one.
TEST_F(DispatchTest, ADispatchAllPassNeverRemembersThePairItRead) {
    Session session;
    ASSERT_TRUE(session.opened);
    int oldContext = 0, newContext = 0;
    EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), record<1>, &oldContext), ResultSuccess);
    {
        PauseGate gate(PausePoint::DispatchAllTarget);
        TestThread pass(
            "the dispatch-all pass",
            [] { EXPECT_EQ(SimConnect_CallDispatch(nullptr, dispatchAllCallback, dispatchAllContext), ResultFailure); },
            [&gate] { gate.letGo(); });
        ASSERT_TRUE(gate.waitArrived()) << "the pass read the remembered pair";
        EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), record<2>, &newContext), ResultSuccess);
        gate.letGo();
        EXPECT_TRUE(pass.finish(10000));
    }
    EXPECT_TRUE(calls.empty()) << "nothing was queued";

    const Bytes later = message(16, 9, 0x44);
    ASSERT_TRUE(session.peer->write(later));
    ASSERT_TRUE(waitQueued(session.connection.get(), 1));
    EXPECT_EQ(SimConnect_CallDispatch(nullptr, dispatchAllCallback, dispatchAllContext), ResultFailure);
    EXPECT_EQ(calls, (std::vector<Call>{{2, &newContext, later}}));
}

TEST_F(DispatchTest, NullHandleDispatchesAllOnlyWithTheTwoFixedValues) {
    ASSERT_EQ(firstConnection(), nullptr);
    EXPECT_EQ(SimConnect_CallDispatch(nullptr, dispatchAllCallback, dispatchAllContext), ResultFailure);

    Session a, b, c;  // listed in this order
    ASSERT_TRUE(a.opened && b.opened && c.opened);
    int contextA = 0, contextC = 0;
    EXPECT_EQ(SimConnect_CallDispatch(a.connection.handle(), record<1>, &contextA), ResultSuccess);
    EXPECT_EQ(SimConnect_CallDispatch(c.connection.handle(), record<2>, &contextC), ResultSuccess);
    const Bytes toA = message(12, 1), toB = message(13, 2, 0xBB), toC = message(14, 3, 0xCC);
    const std::pair<Session*, Bytes> sends[] = {{&a, toA}, {&b, toB}, {&c, toC}};
    for (const auto& [session, bytes] : sends) {
        ASSERT_TRUE(session->peer->write(bytes));
        ASSERT_TRUE(waitQueued(session->connection.get(), 1));
    }

    const auto minusThreeCallback = reinterpret_cast<DispatchCallback>(static_cast<std::intptr_t>(-3));
    void* const minusTwoContext = reinterpret_cast<void*>(static_cast<std::intptr_t>(-2));
    const std::pair<DispatchCallback, void*> otherPairs[] = {
        {nullptr, nullptr},
        {dispatchAllCallback, nullptr},
        {nullptr, dispatchAllContext},
        {dispatchAllCallback, &contextA},
        {record<1>, dispatchAllContext},
        {minusThreeCallback, minusTwoContext},
    };
    for (const auto& [callback, context] : otherPairs) {
        EXPECT_EQ(SimConnect_CallDispatch(nullptr, callback, context), ResultFailure);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(a.connection->queuedCount() + b.connection->queuedCount() + c.connection->queuedCount(), 3u);

    EXPECT_EQ(SimConnect_CallDispatch(nullptr, dispatchAllCallback, dispatchAllContext), ResultFailure);
    EXPECT_EQ(calls, (std::vector<Call>{{1, &contextA, toA}, {2, &contextC, toC}}));
    EXPECT_EQ(b.connection->queuedCount(), 1u) << "never given a callback, so skipped";
}

TEST_F(DispatchTest, MessagesShorterThanAHeaderAreTakenWithoutACall) {
    Session session;
    ASSERT_TRUE(session.opened);
    const Bytes four = message(4, 0), eleven = message(11, 1, 0x0B), twelve = message(12, 2),
                thirteen = message(13, 3, 0x0D);
    ASSERT_TRUE(session.peer->write(eleven + twelve + four + thirteen));
    ASSERT_TRUE(waitQueued(session.connection.get(), 4));
    int context = 0;
    EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), record<1>, &context), ResultSuccess);
    EXPECT_EQ(calls, (std::vector<Call>{{1, &context, twelve}, {1, &context, thirteen}}));
    EXPECT_EQ(session.connection->queuedCount(), 0u);
}

TEST_F(DispatchTest, BrokenLinkDeliversWhatWasQueuedThenReportsItsFailure) {
    // The failure follows the two messages in the stream itself: a peer that
    // breaks the connection after sending may do so before the link has asked
    // for more, and a read refused at once leaves the link unaware.
    struct Case {
        Transport transport;
        Bytes after;  // what follows the two messages
        bool peerCloses;
        std::uint32_t failure;
    };
    const Case cases[] = {
        {Transport::Pipe, {2, 0, 0, 0}, false, 0x80004004},  // a length below 4
        {Transport::IPv4, {0x30, 0}, true, 0xC000013E},      // half a length, then goodbye
        {Transport::IPv6, {0x30, 0}, true, 0xC000013E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(transportName(c.transport));
        calls.clear();
        Session session(c.transport);
        ASSERT_TRUE(session.opened);
        const Bytes first = message(12, 4), second = message(40, 9, 0x99);
        ASSERT_TRUE(session.peer->write(first + second + c.after));
        if (c.peerCloses) {
            session.peer->close();
        }
        ASSERT_TRUE(waitUntil("the link to break", [&] { return session.connection->isBroken(); }));
        EXPECT_EQ(session.connection->queuedCount(), 2u);

        const auto failure = static_cast<HRESULT>(c.failure);
        int context = 0;
        EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), record<1>, &context), failure);
        EXPECT_EQ(calls, (std::vector<Call>{{1, &context, first}, {1, &context, second}}));
        EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), record<1>, &context), failure);
        EXPECT_EQ(calls.size(), 2u);
    }
}

// What a callback does, in the table below, to have the link break while
// the dispatch runs.
struct BreakDuringDispatch {
    Session* session;
    bool broke = false;  // the link broke while the callback waited
    bool done = false;
};

// At its first message: the peer sends a length below 4, which breaks the link.
void CALLBACK peerBreaksTheStream(MessageHeader*, DWORD, void* context) {
    auto& state = *static_cast<BreakDuringDispatch*>(context);
    if (!std::exchange(state.done, true)) {
        Connection* connection = state.session->connection.get();
        state.broke = state.session->peer->write({2, 0, 0, 0}) &&
                      waitUntil("the link to break in the callback", [&] { return connection->isBroken(); });
    }
}

// At the first message after the queue fell under its low-water mark, which
// resumed reading: that read meets the length below 4 the peer sent last.
void CALLBACK resumedReadBreaks(MessageHeader*, DWORD, void* context) {
    auto& state = *static_cast<BreakDuringDispatch*>(context);
    Connection* connection = state.session->connection.get();
    if (!state.done && connection->queuedBytes() < Connection::receiveLowWater) {
        state.done = true;
        state.broke = waitUntil(
            "the resumed read to break the link", [&] { return connection->isBroken(); }, 30000);
    }
}

// The very call in which the link broke reports it, with the status every
// later call reports: the status is read once the dispatch is done.
TEST_F(DispatchTest, TheCallInWhichTheLinkBreaksReportsIt) {
    enum class When { BeforeTheCall, InTheCallback, InTheResumedRead };
    const auto framingError = static_cast<HRESULT>(0x80004004);
    for (const Transport transport : {Transport::Pipe, Transport::IPv4}) {
        for (const When when : {When::BeforeTheCall, When::InTheCallback, When::InTheResumedRead}) {
            SCOPED_TRACE(transportName(transport) + (when == When::BeforeTheCall   ? ", before the call"
                                                     : when == When::InTheCallback ? ", in the callback"
                                                                                   : ", in the resumed read"));
            Session session(transport);
            ASSERT_TRUE(session.opened);
            BreakDuringDispatch state{&session};
            DispatchCallback callback = record<1>;
            std::optional<TestThread> flood;
            if (when == When::BeforeTheCall) {
                ASSERT_TRUE(session.peer->write(message(16, 4) + Bytes{2, 0, 0, 0}));
                ASSERT_TRUE(waitUntil("the link to break", [&] { return session.connection->isBroken(); }));
                state.broke = true;
            } else if (when == When::InTheCallback) {
                ASSERT_TRUE(session.peer->write(message(16, 4)));
                ASSERT_TRUE(waitQueued(session.connection.get(), 1));
                callback = peerBreaksTheStream;
            } else {
                // Half as much again as the bound, so that reading is held
                // back with the rest, and the bad length, still in the
                // transport; the peer's writes wait for it meanwhile.
                constexpr std::uint32_t size = 40000;
                constexpr std::size_t count = Connection::receiveBound * 3 / 2 / size;
                flood.emplace(
                    "the flood",
                    [&session] {
                        Bytes all;
                        const Bytes one = message(size, 9);
                        for (std::size_t i = 0; i < count; ++i) {
                            all.insert(all.end(), one.begin(), one.end());
                        }
                        session.peer->write(all + Bytes{2, 0, 0, 0});
                    },
                    [&session] { session.peer->interrupt(); });
                ASSERT_TRUE(waitUntil(
                    "the flood to fill the queue past its bound",
                    [&] { return session.connection->queuedBytes() > Connection::receiveBound; }, 60000));
                ASSERT_FALSE(session.connection->isBroken());
                callback = resumedReadBreaks;
            }
            const HRESULT first = SimConnect_CallDispatch(session.connection.handle(), callback, &state);
            EXPECT_TRUE(state.broke);
            EXPECT_EQ(first, framingError);
            EXPECT_EQ(SimConnect_CallDispatch(session.connection.handle(), callback, &state), first);
            if (flood) {
                EXPECT_TRUE(flood->finish(10000)) << "the link read the flood to its end";
            }
        }
    }
}

// At its first message: has another thread close the connection, and waits
// until that close has claimed the handle.
struct CloseElsewhere {
    HANDLE handle;
    std::optional<TestThread> closer;
};

void CALLBACK closeElsewhereOnFirst(MessageHeader* message, DWORD size, void* context) {
    record<1>(message, size, context);
    auto& state = *static_cast<CloseElsewhere*>(context);
    if (!state.closer) {
        state.closer.emplace("the closing thread", [handle = state.handle] { SimConnect_Close(handle); });
        waitUntil("the other thread's close to claim the handle", [&] { return !findConnection(state.handle); });
    }
}

// Once a connection's close has begun, a dispatch in its messages calls
// nobody back, in either form: its handle names nothing any more.
TEST_F(DispatchTest, NoCallbackOnceTheCloseHasBegun) {
    for (const bool all : {true, false}) {
        SCOPED_TRACE(all ? "dispatch-all" : "by handle");
        calls.clear();
        Session session;
        ASSERT_TRUE(session.opened);
        CloseElsewhere state{session.connection.handle(), {}};
        ASSERT_EQ(SimConnect_CallDispatch(state.handle, closeElsewhereOnFirst, &state), ResultSuccess);
        ASSERT_TRUE(session.peer->write(message(12, 1) + message(12, 2)));
        ASSERT_TRUE(waitQueued(session.connection.get(), 2));
        if (all) {
            EXPECT_EQ(SimConnect_CallDispatch(nullptr, dispatchAllCallback, dispatchAllContext), ResultFailure);
        } else {
            SimConnect_CallDispatch(state.handle, closeElsewhereOnFirst, &state);
        }
        ASSERT_TRUE(state.closer) << "the first message's callback closes the connection";
        EXPECT_TRUE(state.closer->finish(10000));
        EXPECT_EQ(calls, (std::vector<Call>{{1, &state, message(12, 1)}}));
    }
}

TEST_F(DispatchTest, ClosedHandleIsRefused) {
    // The other connection keeps the list from being empty. (Handles that
    // outlive their connection in other ways: HandleTest.)
    Session closed, open;
    ASSERT_TRUE(closed.opened && open.opened);
    ASSERT_TRUE(closed.peer->write(message(12, 4)));
    ASSERT_TRUE(waitQueued(closed.connection.get(), 1));
    HANDLE handle = closed.connection.handle();
    closed.connection.close();

    int context = 0;
    EXPECT_EQ(SimConnect_CallDispatch(handle, record<1>, &context), ResultFailure);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(SimConnect_CallDispatch(open.connection.handle(), record<1>, &context), ResultSuccess);
}

// A top-level window of the test's thread and an auto-reset event, the two
// kinds of target an application gives to be told that something arrived.
class NotificationTest : public ::testing::Test {
protected:
    static constexpr UINT notifyNumber = WM_APP + 7;

    void SetUp() override {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "TarvikDispatchTest";
        ASSERT_TRUE(RegisterClassA(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
        window = CreateWindowA("TarvikDispatchTest", "dispatch test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr) << "CreateWindowA failed with " << GetLastError();
        event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        ASSERT_TRUE(event);
    }

    void TearDown() override {
        if (window) {
            DestroyWindow(window);
        }
    }

    // Messages numbered `number` posted to the window since the last look;
    // everything queued for the window is taken.
    int posted(UINT number) {
        int count = 0;
        MSG taken;
        while (PeekMessageA(&taken, window, 0, 0, PM_REMOVE)) {
            count += taken.message == number;
        }
        return count;
    }

    bool signalled(DWORD timeoutMilliseconds) {
        return WaitForSingleObject(event.get(), timeoutMilliseconds) == WAIT_OBJECT_0;
    }

    HWND window = nullptr;
    UniqueEvent event;
};

TEST_F(NotificationTest, EachQueuedMessagePostsAndSignalsOnceAfterItIsQueued) {
    Session session;
    ASSERT_TRUE(session.opened);
    session.connection->setNotifyTargets(window, notifyNumber, event.get());
    // One message at a time: an event cannot count signals that come together.
    for (std::uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(session.peer->write(message(12 + n, 4)));
        ASSERT_TRUE(signalled(5000));
        EXPECT_EQ(session.connection->queuedCount(), n) << "whoever is told finds the message";
        EXPECT_EQ(posted(notifyNumber), 1);
    }
    EXPECT_FALSE(signalled(200));
    EXPECT_EQ(posted(notifyNumber), 0);
}

TEST_F(NotificationTest, FailingCloseNotifiesOnceAndOrderlyCloseNotAtAll) {
    struct Case {
        const char* name;
        Transport transport;
        std::function<void(Session&)> end;
        int notifications;
    };
    // Nothing was sent, so the link's first read is outstanding when the peer aborts.
    const Case cases[] = {
        {"pipe peer aborts", Transport::Pipe, [](Session& s) { s.peer->abort(); }, 1},
        {"socket peer aborts", Transport::IPv4, [](Session& s) { s.peer->abort(); }, 1},
        // What SimConnect_Close does to the link, without the rest of it.
        {"orderly close", Transport::Pipe, [](Session& s) { s.connection->close(CloseReason::None, 0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.transport);
        ASSERT_TRUE(session.opened);
        session.connection->setNotifyTargets(window, notifyNumber, event.get());
        c.end(session);
        if (c.notifications > 0) {
            ASSERT_TRUE(signalled(5000));
        }
        // The read that was outstanding has completed and given back its reference.
        ASSERT_TRUE(waitUntil("the outstanding read to give back its reference",
                              [&] { return session.connection->referenceCount() == 1; }));
        EXPECT_EQ(session.connection->isBroken(), c.notifications > 0);
        EXPECT_FALSE(signalled(0));
        EXPECT_EQ(posted(notifyNumber), c.notifications);
    }
}

TEST_F(NotificationTest, MessageNumberZeroPostsNothing) {
    Session session;
    ASSERT_TRUE(session.opened);
    session.connection->setNotifyTargets(window, 0, event.get());
    ASSERT_TRUE(session.peer->write(message(12, 4)));
    ASSERT_TRUE(signalled(5000)) << "the event is still told";
    ASSERT_TRUE(session.peer->write({2, 0, 0, 0}));  // a length below 4 breaks the link
    ASSERT_TRUE(signalled(5000));
    EXPECT_TRUE(session.connection->isBroken());
    EXPECT_EQ(posted(WM_NULL), 0);
}

TEST_F(NotificationTest, NothingOnceCloseHasBegun) {
    Session session;
    ASSERT_TRUE(session.opened);
    session.connection->setNotifyTargets(window, notifyNumber, event.get());
    // The peer sends and aborts soon after SimConnect_Close begins (as a rule
    // within its pause), and the read still outstanding fails after the close
    // in any case: the window and the event may be gone by then, so nobody is
    // told any more.
    UniqueEvent closeBegun(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(closeBegun);
    Peer& peer = *session.peer;
    TestThread peerSide(
        "the peer's thread",
        [&] {
            WaitForSingleObject(closeBegun.get(), 5000);
            Sleep(20);
            peer.write(message(12, 4));
            peer.abort();
        },
        [&] { peer.interrupt(); });
    SetEvent(closeBegun.get());
    session.connection.close();
    EXPECT_TRUE(peerSide.finish(10000));
    ASSERT_TRUE(waitUntil("the connection and its link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
    EXPECT_FALSE(signalled(0));
    EXPECT_EQ(posted(notifyNumber), 0);
}

}  // namespace
