// The in-process bridge against the test's own simulator side: connections
// made with SimConnect_Open to a pipe peer of the test's, named in the
// current folder's SimConnect.cfg, while the test process owns a window of
// the simulator's class and lends and takes blocks through host functions.
#include "connection.h"
#include "connection_probe.h"
#include "deadline.h"
#include "inprocess.h"
#include "inprocess_host.h"
#include "open_connection.h"
#include "pause_gate.h"
#include "sim_stub_runner.h"
#include "test_thread.h"
#include "user_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

namespace {

constexpr bool bridgeBuilt = sizeof(void*) == 4;
// clang-format off
#define REQUIRE_BRIDGE() \
    if (!bridgeBuilt) GTEST_SKIP() << "the bridge's records carry 4-byte addresses; this build keeps it out"
// clang-format on

constexpr WPARAM bridgeCommand = 0x0002002A;
constexpr std::uint32_t hostContext = 0xC0DE0001;
constexpr std::size_t openRequestSize = 16 + 256 + 4 + 4 + 16;

Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes bytes;
    for (std::uint32_t value : values) {
        bytes = bytes + u32(value);
    }
    return bytes;
}

// A reply to the open request: `size` bytes with the host context at 300.
Bytes openReply(std::uint32_t size, std::uint32_t context) {
    Bytes bytes = message(size, 2);
    if (size >= 304) {
        std::memcpy(bytes.data() + 300, &context, sizeof context);
    }
    return bytes;
}

struct Delivered {
    const std::uint8_t* address;
    Bytes bytes;
    bool operator==(const Delivered&) const = default;
};
std::vector<Delivered> delivered;

void CALLBACK collect(MessageHeader* message, DWORD size, void*) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
    delivered.push_back({bytes, Bytes(bytes, bytes + size)});
}

const void* dispatchAddress() {
    return reinterpret_cast<const void*>(&SimConnect_CallDispatch);
}

// The records the client posts, as the simulator must read them.
Bytes dispatchEntryRecord() {
    return words({20, 4, 0, 0, InProcessHost::address32(dispatchAddress())});
}

Bytes clientCallbacksRecord(std::uint32_t identity) {
    return words({24, 1, hostContext, identity,
                  InProcessHost::address32(reinterpret_cast<const void*>(&registerHostFunctions)),
                  InProcessHost::address32(reinterpret_cast<const void*>(&deliverHostMessage))});
}

// One connection of the application's, opened with SimConnect_Open, with
// the simulator's peer end.
struct Client {
    std::unique_ptr<Peer> peer;
    TestConnection connection;

    HANDLE handle() const { return connection.handle(); }
    std::uint32_t identity() const { return connection->identity(); }
    // Lets the reply through the link and dispatches it.
    void answerOpen(const Bytes& reply) {
        ASSERT_TRUE(peer->write(reply));
        ASSERT_TRUE(waitUntil("the open reply to be queued", [&] { return connection->queuedCount() == 1; }));
        ASSERT_EQ(SimConnect_CallDispatch(handle(), collect, nullptr), ResultSuccess);
    }
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { delivered.clear(); }
    void TearDown() override {
        for (Client& client : clients) {
            client.connection.close();
        }
        EXPECT_TRUE(waitUntil("every connection and link to be freed",
                              [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
    }

    // Opens a connection as an add-on does, and sees its open request
    // arrive; null when any of that failed.
    Client* open() {
        Client& client = clients.emplace_back();
        client.peer = makePeer(Transport::Pipe);
        std::ofstream(file.path(), std::ios::binary)
            << "[SimConnect]\nProtocol=Pipe\nAddress=.\nPort=" << client.peer->service() << "\n";
        HANDLE handle = nullptr;
        const HRESULT opened = SimConnect_Open(&handle, "Tarvik", nullptr, 0, nullptr, 0);
        client.connection = TestConnection(handle);
        EXPECT_EQ(opened, ResultSuccess);
        EXPECT_TRUE(client.connection) << "the handle names the connection opened";
        const bool accepted = client.peer->accept();
        EXPECT_TRUE(accepted);
        const bool greeted = accepted && client.peer->read(openRequestSize);
        EXPECT_TRUE(greeted) << "the open request arrived";
        return client.connection && greeted ? &client : nullptr;
    }

    // The simulator's side, for the rest of the test: it outlives every
    // connection, whose close still calls it.
    InProcessHost& makeHost() { return host.emplace(); }

    // Opens a connection and takes it through the whole handshake; null when
    // any of that failed.
    Client* openRegistered(InProcessHost& host) {
        Client* client = open();
        if (!client) {
            return nullptr;
        }
        client->answerOpen(openReply(308, hostContext));
        const bool registered = host.registerFunctions(hostContext, client->identity()) == 1 &&
                                host.registerUnregister(hostContext, client->identity()) == 1;
        EXPECT_TRUE(registered) << "the simulator registered its functions";
        host.pump();
        delivered.clear();
        return registered ? client : nullptr;
    }

private:
    std::optional<InProcessHost> host;
    PrivateCurrentDirectory directory;
    ConfigFileGuard file{directory.path() + "\\SimConnect.cfg"};
    std::deque<Client> clients;
};

TEST_F(BridgeTest, WithoutTheSimulatorsWindowInThisProcessNothingIsPosted) {
    // One owned by another process: the stand-in's.
    SimStubRunner otherProcess({.arguments = {"--host-window"}});
    ASSERT_TRUE(otherProcess.ready());
    ASSERT_NE(FindWindowA("FS98MAIN", nullptr), nullptr);

    Client* client = open();
    ASSERT_NE(client, nullptr);
    const Bytes reply = openReply(308, hostContext);
    client->answerOpen(reply);
    EXPECT_EQ(client->connection->bridgeSide().state(), BridgeState::NotInProcess);
    EXPECT_EQ(client->connection->bridgeSide().context(), 0u);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes, reply);
    client->connection.close();
    otherProcess.stop();
    for (const std::string& line : otherProcess.logLines()) {
        EXPECT_EQ(line.find("window message"), std::string::npos) << line;
    }
}

TEST_F(BridgeTest, TheSimulatorsWindowInThisProcessGetsTheDispatchEntryOnce) {
    InProcessHost& host = makeHost();
    Client* first = open();
    ASSERT_NE(first, nullptr);
    Client* second = open();
    ASSERT_NE(second, nullptr);
    if (!bridgeBuilt) {
        EXPECT_TRUE(host.pump().empty());
        EXPECT_EQ(first->connection->bridgeSide().state(), BridgeState::NotInProcess);
        first->answerOpen(openReply(308, hostContext));
        EXPECT_TRUE(host.pump().empty());
        EXPECT_EQ(delivered.size(), 1u) << "the connection works over its link";
        return;
    }
    const auto posted = host.pump();
    ASSERT_EQ(posted.size(), 1u) << "only the first connection posts it";
    EXPECT_EQ(posted[0].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(posted[0].command, bridgeCommand);
    EXPECT_EQ(posted[0].bytes, dispatchEntryRecord());
    EXPECT_EQ(first->connection->bridgeSide().state(), BridgeState::HostWindowFound);
    EXPECT_EQ(second->connection->bridgeSide().state(), BridgeState::HostWindowFound);
}

TEST_F(BridgeTest, OnlyAFullOpenReplyWithAContextAsksForTheSimulatorsFunctions) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    struct Case {
        const char* what;
        Bytes reply;
        bool posts;
    };
    const Case cases[] = {
        {"308 bytes with a context", openReply(308, hostContext), true},
        {"300 bytes", openReply(300, hostContext), false},
        {"309 bytes", openReply(309, hostContext), false},
        {"a zero context", openReply(308, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delivered.clear();
        Client* client = open();
        ASSERT_NE(client, nullptr);
        host.pump();
        client->answerOpen(c.reply);
        const auto posted = host.pump();
        EXPECT_EQ(delivered.size(), 1u) << "the reply reaches the callback whatever it says";
        if (c.posts) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].command, bridgeCommand);
            EXPECT_EQ(posted[0].bytes, clientCallbacksRecord(client->identity()));
            EXPECT_EQ(client->connection->bridgeSide().state(), BridgeState::RegistrationRequested);
            client->answerOpen(c.reply);
            EXPECT_TRUE(host.pump().empty()) << "a second reply posts nothing";
        } else {
            EXPECT_TRUE(posted.empty());
            EXPECT_EQ(client->connection->bridgeSide().state(), BridgeState::HostWindowFound);
        }
        client->connection.close();
    }
}

// Two threads dispatch two open replies on one connection at once: one
// registration alone is asked for, and the context kept is the one it names.
TEST_F(BridgeTest, TwoOpenRepliesDispatchedAtOnceAskForOneRegistration) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = open();
    ASSERT_NE(client, nullptr);
    host.pump();
    const Bytes first = openReply(308, hostContext), second = openReply(308, hostContext + 1);
    ASSERT_TRUE(client->peer->write(first + second));
    ASSERT_TRUE(waitUntil("both replies to be queued", [&] { return client->connection->queuedCount() == 2; }));
    {
        // The first thread is held past the gate with the first reply; the
        // test's thread dispatches the second meanwhile.
        PauseGate gate(PausePoint::BridgeGate);
        TestThread firstReply(
            "the first reply's dispatch",
            [&] { EXPECT_EQ(SimConnect_CallDispatch(client->handle(), collect, nullptr), ResultSuccess); },
            [&gate] { gate.letGo(); });
        ASSERT_TRUE(gate.waitArrived()) << "the first reply passed the gate";
        EXPECT_EQ(SimConnect_CallDispatch(client->handle(), collect, nullptr), ResultSuccess);
        gate.letGo();
        EXPECT_TRUE(firstReply.finish(10000));
    }
    const auto posted = host.pump();
    ASSERT_EQ(posted.size(), 1u) << "one registration asked for";
    EXPECT_EQ(posted[0].bytes, clientCallbacksRecord(client->identity()));
    EXPECT_EQ(client->connection->bridgeSide().context(), hostContext);
    ASSERT_EQ(delivered.size(), 2u) << "both replies reached the callback";
    EXPECT_EQ(delivered[0].bytes, second);
    EXPECT_EQ(delivered[1].bytes, first);
}

TEST_F(BridgeTest, RegistrationTakesOneSetOfFunctionsForAKnownConnection) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = open();
    ASSERT_NE(client, nullptr);
    client->answerOpen(openReply(308, hostContext));
    const std::uint32_t identity = client->identity();

    EXPECT_EQ(host.registerUnregister(hostContext, identity), 0u) << "before the functions";
    EXPECT_EQ(host.registerFunctions(hostContext, identity + 1), 0u) << "another identity";
    EXPECT_EQ(host.registerFunctions(hostContext + 1, identity), 0u) << "another context";
    EXPECT_EQ(registerHostFunctions(nullptr), 0u);
    const std::uint32_t wrongKind[8] = {32, 3, hostContext, identity, 1, 2, 3, 4};
    EXPECT_EQ(registerHostFunctions(wrongKind), 0u);
    EXPECT_FALSE(client->connection->bridgeSide().registered());

    EXPECT_EQ(host.registerFunctions(hostContext, identity), 1u);
    EXPECT_EQ(host.registerUnregister(hostContext, identity), 1u);
    const HostAllocate first = client->connection->bridgeSide().allocator();
    const std::uint32_t others[8] = {32, 2, hostContext, identity, 0x1111, 0x2222, 0x3333, 0x4444};
    EXPECT_EQ(registerHostFunctions(others), 0u) << "a repeated record";
    EXPECT_EQ(client->connection->bridgeSide().allocator(), first) << "the first functions stay";
}

TEST_F(BridgeTest, RegisteredRequestsAreBuiltInSimulatorBlocksAndCommittedInOrder) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();

    ASSERT_EQ(SimConnect_FlightLoad(client->handle(), "a.fxml"), ResultSuccess);
    // Two requests built before one flush go in the order they were built.
    std::uint8_t *textBlock = nullptr, *planBlock = nullptr;
    {
        const RequestTurn turn(*client->connection);
        ASSERT_EQ(client->connection->beginRequest(RequestType::Text, 32, textBlock), Outcome::Success);
        ASSERT_EQ(client->connection->beginRequest(RequestType::FlightPlanLoad, 276, planBlock), Outcome::Success);
        ASSERT_EQ(client->connection->flushRequests(), Outcome::Failure) << "the send buffer held nothing";
    }

    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 6u);
    const std::uintptr_t flightBlock = calls[1].arguments.at(3);
    EXPECT_EQ(calls, (std::vector<HostCall>{
                         {HostFunction::Allocate, {hostContext, identity, 276}},
                         {HostFunction::Commit, {hostContext, identity, 276, flightBlock}},
                         {HostFunction::Allocate, {hostContext, identity, 32}},
                         {HostFunction::Allocate, {hostContext, identity, 276}},
                         {HostFunction::Commit, {hostContext, identity, 32, InProcessHost::address(textBlock)}},
                         {HostFunction::Commit, {hostContext, identity, 276, InProcessHost::address(planBlock)}},
                     }));
    // Zeroed before use, so only what the request writes is set; send ids go on from the open's 1.
    Bytes flight = words({276, 11, 0xF000003D, 2});
    flight.resize(276);
    std::memcpy(flight.data() + 16, "a.fxml", 6);
    Bytes text = words({32, 11, 0xF0000040, 3});
    text.resize(32);
    Bytes plan = words({276, 11, 0xF000003F, 4});
    plan.resize(276);
    EXPECT_EQ(host.committed(), (std::vector<Bytes>{flight, text, plan}));
    Connection& inside = *client->connection;
    const ConnectionProbe::RequestHold hold(inside);
    EXPECT_EQ(ConnectionProbe::sendPosition(inside), 0u) << "the send buffer was not used";
    EXPECT_FALSE(client->peer->read(1, 200)) << "nothing went over the link";
}

TEST_F(BridgeTest, WithoutASimulatorBlockTheRequestGoesOverTheLink) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    host.refuseAllocations(true);
    ASSERT_EQ(SimConnect_FlightLoad(client->handle(), "b.fxml"), ResultSuccess);
    Bytes expected = words({276, 11, 0xF000003D, 2});
    expected.resize(276);
    std::memcpy(expected.data() + 16, "b.fxml", 6);
    EXPECT_EQ(client->peer->read(276), expected);
    EXPECT_EQ(host.committed().size(), 0u);
}

TEST_F(BridgeTest, AnAbandonedRequestIsGivenBackWhereItWasBuilt) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();
    const std::string tooLong(260, 'p');

    // In a simulator block: handed back unsent, once.
    EXPECT_EQ(SimConnect_FlightLoad(client->handle(), tooLong.c_str()), ResultTextTooLong);
    auto calls = host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (HostCall{HostFunction::Discard, {hostContext, identity, host.allocated().at(0)}}));
    Connection& inside = *client->connection;
    {
        const ConnectionProbe::RequestHold hold(inside);
        EXPECT_EQ(ConnectionProbe::outstanding(inside), 0u);
    }

    // In the send buffer: rewound and zeroed, and the simulator hears nothing.
    host.refuseAllocations(true);
    EXPECT_EQ(SimConnect_FlightPlanLoad(client->handle(), tooLong.c_str()), ResultTextTooLong);
    calls = host.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].function, HostFunction::Allocate);
    {
        const ConnectionProbe::RequestHold hold(inside);
        EXPECT_EQ(ConnectionProbe::sendPosition(inside), 0u);
        const std::uint8_t* buffer = ConnectionProbe::sendBuffer(inside);
        EXPECT_TRUE(std::all_of(buffer, buffer + 276, [](std::uint8_t b) { return b == 0; }));
    }

    // A block that is neither is no request of this connection's: nothing moves.
    std::uint8_t elsewhere[16] = {};
    {
        const RequestTurn turn(*client->connection);
        EXPECT_EQ(client->connection->releaseRequest(elsewhere, sizeof elsewhere), Outcome::Failure);
    }
    EXPECT_EQ(host.calls().size(), 3u);
}

TEST_F(BridgeTest, LentMessagesJoinTheQueueAndGoBackOnceAfterTheirCallback) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();
    UniqueEvent event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    client->connection->setNotifyTargets(nullptr, 0, event.get());

    const Bytes fromLink1 = message(20, 9, 0x11), fromHost1 = message(24, 4, 0x22), fromLink2 = message(16, 9, 0x33),
                shortOne = message(11, 5, 0x44), fromHost2 = message(12, 7);
    ASSERT_TRUE(client->peer->write(fromLink1));
    ASSERT_TRUE(waitUntil("the first message to be queued", [&] { return client->connection->queuedCount() == 1; }));
    std::uint8_t* block1 = host.deliver(hostContext, identity, fromHost1);
    EXPECT_EQ(WaitForSingleObject(event.get(), 5000), WAIT_OBJECT_0) << "notified like a link message";
    ASSERT_TRUE(client->peer->write(fromLink2));
    ASSERT_TRUE(waitUntil("three messages to be queued", [&] { return client->connection->queuedCount() == 3; }));
    std::uint8_t* blockShort = host.deliver(hostContext, identity, shortOne);
    std::uint8_t* block2 = host.deliver(hostContext, identity, fromHost2);
    // Nobody's, or not lendable: nothing queued, and nothing handed back later.
    host.deliver(hostContext + 1, identity, message(12, 1));
    host.deliver(hostContext, identity + 1, message(12, 1));
    deliverHostMessage(hostContext, identity, 12, nullptr);
    ASSERT_EQ(client->connection->queuedCount(), 5u);

    const std::size_t before = host.calls().size();
    ASSERT_EQ(SimConnect_CallDispatch(client->handle(), collect, nullptr), ResultSuccess);
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0].bytes, fromLink1);
    EXPECT_EQ(delivered[1], (Delivered{block1, fromHost1})) << "the simulator's block itself, not a copy";
    EXPECT_EQ(delivered[2].bytes, fromLink2);
    EXPECT_EQ(delivered[3], (Delivered{block2, fromHost2}));
    EXPECT_EQ(
        host.callsAfter(before),
        (std::vector<HostCall>{{HostFunction::Release, {hostContext, identity, InProcessHost::address(block1)}},
                               {HostFunction::Release, {hostContext, identity, InProcessHost::address(blockShort)}},
                               {HostFunction::Release, {hostContext, identity, InProcessHost::address(block2)}}}));
    EXPECT_EQ(host.wrongReleases(), 0);
    EXPECT_EQ(host.lentOutstanding(), 2u) << "the two that named no connection stay the simulator's";
}

TEST_F(BridgeTest, NothingIsLentToAConnectionThatCouldNotGiveItBack) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = open();
    ASSERT_NE(client, nullptr);
    client->answerOpen(openReply(308, hostContext));
    // Asked, but the simulator has not given its functions yet.
    host.deliver(hostContext, client->identity(), message(16, 4));
    EXPECT_EQ(client->connection->queuedCount(), 0u);
    EXPECT_EQ(host.lentOutstanding(), 1u);
}

TEST_F(BridgeTest, ClosingTheLastConnectionWithdrawsAndHandsEveryBlockBack) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();
    std::uint8_t* first = host.deliver(hostContext, identity, message(16, 4));
    std::uint8_t* second = host.deliver(hostContext, identity, message(20, 9));
    const std::size_t before = host.calls().size();
    client->connection.close();
    EXPECT_EQ(
        host.callsAfter(before),
        (std::vector<HostCall>{{HostFunction::Unregister, {InProcessHost::address(dispatchAddress())}},
                               {HostFunction::Release, {hostContext, identity, InProcessHost::address(first)}},
                               {HostFunction::Release, {hostContext, identity, InProcessHost::address(second)}}}));
    EXPECT_TRUE(delivered.empty()) << "nothing is dispatched on the way out";
    EXPECT_EQ(host.lentOutstanding(), 0u);
}

TEST_F(BridgeTest, ClosingWhileOthersLiveStillHandsEveryBlockBack) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* other = open();
    ASSERT_NE(other, nullptr);
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();
    std::uint8_t* lent = host.deliver(hostContext, identity, message(16, 4));
    // A request left half-built by an internal caller: the close discards it.
    std::uint8_t* unfinished = nullptr;
    {
        const RequestTurn turn(*client->connection);
        ASSERT_EQ(client->connection->beginRequest(RequestType::Text, 40, unfinished), Outcome::Success);
    }
    const std::size_t before = host.calls().size();
    ASSERT_EQ(closeConnection(claimConnection(client->handle()), PendingRequests::Drop), Outcome::Success);
    EXPECT_EQ(
        host.callsAfter(before),
        (std::vector<HostCall>{{HostFunction::Release, {hostContext, identity, InProcessHost::address(lent)}},
                               {HostFunction::Discard, {hostContext, identity, InProcessHost::address(unfinished)}}}))
        << "no unregister while another connection lives";
    // Once the close has begun the simulator can lend nothing more.
    host.deliver(hostContext, identity, message(16, 4));
    EXPECT_EQ(host.lentOutstanding(), 1u);
    other->connection.close();
}

// The simulator cannot tell a refused block from a taken one, so whatever it
// lends until the close's drain must come back: during the close's pause,
// from another thread, and from inside its own unregister call.
TEST_F(BridgeTest, WhatIsLentUntilTheDrainIsHandedBack) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();
    Connection* closing = claimConnection(client->handle());
    ASSERT_NE(closing, nullptr);
    std::uint8_t* inThePause = nullptr;
    EXPECT_TRUE(TestThread("the simulator's lending thread", [&] {
                    inThePause = host.deliver(hostContext, identity, message(16, 4));
                }).finish(10000));
    std::uint8_t* inTheUnregister = nullptr;
    host.on(HostFunction::Unregister,
            [&](const HostCall&) { inTheUnregister = host.deliver(hostContext, identity, message(20, 9)); });
    const std::size_t before = host.calls().size();
    ASSERT_EQ(closeConnection(closing, PendingRequests::Drop), Outcome::Success);
    EXPECT_EQ(host.callsAfter(before),
              (std::vector<HostCall>{
                  {HostFunction::Unregister, {InProcessHost::address(dispatchAddress())}},
                  {HostFunction::Release, {hostContext, identity, InProcessHost::address(inThePause)}},
                  {HostFunction::Release, {hostContext, identity, InProcessHost::address(inTheUnregister)}}}));
    EXPECT_EQ(host.lentOutstanding(), 0u);
    EXPECT_EQ(host.wrongReleases(), 0);
    EXPECT_TRUE(delivered.empty()) << "nothing is dispatched on the way out";
}

TEST_F(BridgeTest, PostedRecordsOutliveTheirConnection) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = open();
    ASSERT_NE(client, nullptr);
    client->answerOpen(openReply(308, hostContext));
    const std::uint32_t identity = client->identity();
    client->connection.close();
    ASSERT_TRUE(waitUntil("the connection to be freed", [] { return liveConnectionCount() == 0; }));
    // Whatever memory the connection had is taken and written over...
    std::vector<std::unique_ptr<std::uint8_t[]>> reused;
    for (int i = 0; i < 8; ++i) {
        reused.push_back(std::make_unique<std::uint8_t[]>(sizeof(Connection)));
        std::memset(reused.back().get(), 0xEE, sizeof(Connection));
    }
    // ...before the simulator reads its window's messages.
    const auto posted = host.pump();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].bytes, dispatchEntryRecord());
    EXPECT_EQ(posted[1].bytes, clientCallbacksRecord(identity));
    EXPECT_EQ(host.registerFunctions(hostContext, identity), 0u) << "a closed connection is found no more";
}

TEST_F(BridgeTest, TheSimulatorLendsFromItsOwnThreadWhileTheApplicationWorks) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();
    constexpr std::uint32_t count = 3000;
    std::atomic<bool> stop{false};
    TestThread simulator(
        "the simulator's lending thread",
        [&] {
            for (std::uint32_t i = 0; i < count && !stop.load(); ++i) {
                Bytes bytes = message(16, 9);
                std::memcpy(bytes.data() + 12, &i, sizeof i);
                host.deliver(hostContext, identity, bytes);
            }
        },
        [&] { stop = true; });
    std::uint32_t expected = 0;
    bool inOrder = true;
    while (expected < count &&
           waitUntil("the simulator to lend more", [&] { return client->connection->queuedCount() > 0; })) {
        delivered.clear();
        ASSERT_EQ(SimConnect_CallDispatch(client->handle(), collect, nullptr), ResultSuccess);
        for (const Delivered& d : delivered) {
            inOrder = inOrder && read32(d.bytes, 12) == expected;
            ++expected;
        }
        ASSERT_EQ(SimConnect_Text(client->handle(), 0, 1.0f, 0, 4, const_cast<char*>("abc")), ResultSuccess);
    }
    EXPECT_TRUE(simulator.finish(10000));
    EXPECT_EQ(expected, count);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(host.lentOutstanding(), 0u) << "every block went back";
    EXPECT_EQ(host.wrongReleases(), 0) << "and none twice";
}

// The application's callback in the cases below: every message it is given
// makes it send a text on the same connection, whose handle is the context.
std::vector<HRESULT> textResults;

void CALLBACK sendText(MessageHeader*, DWORD, void* context) {
    textResults.push_back(SimConnect_Text(static_cast<HANDLE>(context), 0, 1.0f, 0, 4, const_cast<char*>("abc")));
}

void dispatchAll() {
    SimConnect_CallDispatch(nullptr, reinterpret_cast<DispatchCallback>(static_cast<std::intptr_t>(-2)),
                            reinterpret_cast<void*>(static_cast<std::intptr_t>(-3)));
}

// What one case works with: its connection, the simulator's side, and a
// thread of the simulator's, held at the request gate, when the case needs
// one. The host's functions may be given things to do with the scene: the
// scene closes its connection before it goes, so none of them comes later.
struct Scene {
    Client* client = nullptr;
    InProcessHost* host = nullptr;
    std::uint8_t* leftover = nullptr;
    // Declared before the thread it may hold, which is joined first.
    std::optional<PauseGate> gate;
    UniqueEvent threadDone{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HRESULT threadResult = 0;
    bool threadDoneInTime = false;
    std::optional<TestThread> simulatorThread;

    ~Scene() {
        if (simulatorThread) {
            simulatorThread->stop();
        }
        if (client) {
            client->connection.close();
        }
    }

    // The remembered callback sends, and one message waits for it.
    void armDispatchAll() {
        ASSERT_EQ(SimConnect_CallDispatch(client->handle(), sendText, client->handle()), ResultSuccess);
        ASSERT_TRUE(client->peer->write(message(16, 9)));
        ASSERT_TRUE(waitUntil("the message to be queued", [&] { return client->connection->queuedCount() == 1; }));
    }
    // `action` the first time `function` is called, and nothing after.
    void once(HostFunction function, std::function<void()> action) {
        auto done = std::make_shared<bool>(false);
        host->on(function, [done, action](const HostCall&) {
            if (!std::exchange(*done, true)) {
                action();
            }
        });
    }
};

// Whatever the simulator does from inside its functions that its side of the
// contract allows (re-enter the dispatch-all form, whose callback sends on
// the same connection; send itself; lend again while a lent block comes
// back; wait for a thread of its own that lends or sends), every block it
// hands out is committed or discarded exactly once, every block it lends
// comes back exactly once under the identity it was lent under, and nothing
// waits for ever.
TEST_F(BridgeTest, EveryBlockGoesBackOnceWhateverTheSimulatorDoesInsideItsFunctions) {
    REQUIRE_BRIDGE();
    using enum HostFunction;
    const std::string tooLong(300, 'n');
    struct Case {
        const char* what;
        std::function<void(Scene&)> arrange;
        std::function<HRESULT(Scene&)> act;
        HRESULT result;
        // The functions called, in order.
        std::vector<HostFunction> functions;
        std::function<void(Scene&)> check;
    };
    const auto flightLoad = [](Scene& s) { return SimConnect_FlightLoad(s.client->handle(), "a.fxml"); };
    const auto close = [](Scene& s) { return s.client->connection.close(); };
    const auto lendThree = [](Scene& s) {
        s.host->deliver(hostContext, s.client->identity(), message(16, 4, 1));
        s.host->pend(hostContext, s.client->identity(), {message(20, 4, 2), message(24, 4, 3)});
    };
    const Case cases[] = {
        {"commit re-enters the dispatch-all form",
         [](Scene& s) {
             s.armDispatchAll();
             s.once(Commit, dispatchAll);
         },
         flightLoad,
         ResultSuccess,
         {Allocate, Commit, Allocate, Commit},
         nullptr},
        {"commit sends on the same connection",
         [](Scene& s) {
             s.once(Commit, [&s] { EXPECT_EQ(SimConnect_FlightPlanLoad(s.client->handle(), "b.pln"), ResultSuccess); });
         },
         flightLoad,
         ResultSuccess,
         {Allocate, Commit, Allocate, Commit},
         nullptr},
        {"discard re-enters the dispatch-all form",
         [](Scene& s) {
             s.armDispatchAll();
             s.once(Discard, dispatchAll);
         },
         [&](Scene& s) { return SimConnect_SubscribeToSystemEvent(s.client->handle(), 0, tooLong.c_str()); },
         ResultTextTooLong,
         {Allocate, Discard, Allocate, Commit, Allocate, Commit},
         [](Scene& s) {
             Connection& inside = *s.client->connection;
             {
                 const ConnectionProbe::RequestHold hold(inside);
                 EXPECT_EQ(ConnectionProbe::outstanding(inside), 0u);
             }
             // A later request finds a whole list.
             EXPECT_EQ(SimConnect_FlightLoad(s.client->handle(), "c.fxml"), ResultSuccess);
         }},
        {"allocate re-enters the dispatch-all form",
         [](Scene& s) {
             s.armDispatchAll();
             s.once(Allocate, dispatchAll);
         },
         flightLoad,
         ResultSuccess,
         {Allocate, Allocate, Commit, Commit},
         nullptr},
        {"release, in the close's drain, lends the next message",
         [&](Scene& s) {
             lendThree(s);
             s.host->on(Release, [&s](const HostCall&) { s.host->lendNext(); });
         },
         close,
         ResultSuccess,
         {Unregister, Release, Release, Release},
         nullptr},
        {"release, in the close's drain, waits for a thread that lends",
         [&](Scene& s) {
             lendThree(s);
             s.host->on(Release, [&s](const HostCall&) {
                 EXPECT_TRUE(TestThread("the simulator's lending thread", [&s] { s.host->lendNext(); }).finish(10000));
             });
         },
         close,
         ResultSuccess,
         {Unregister, Release, Release, Release},
         nullptr},
        // A request that found the connection before the close claimed it
        // comes to the request lock while the close's flush is in the
        // simulator, which waits for it.
        {"the close's commit waits for a thread that sends on the connection",
         [](Scene& s) {
             {
                 const RequestTurn turn(*s.client->connection);
                 ASSERT_EQ(s.client->connection->beginRequest(RequestType::Text, 40, s.leftover), Outcome::Success);
             }
             s.gate.emplace(PausePoint::RequestTurn);
             s.simulatorThread.emplace(
                 "the simulator's sending thread",
                 [&s] {
                     s.threadResult = SimConnect_Text(s.client->handle(), 0, 1.0f, 0, 4, const_cast<char*>("abc"));
                     SetEvent(s.threadDone.get());
                 },
                 [&s] { s.gate->letGo(); });
             ASSERT_TRUE(s.gate->waitArrived()) << "the request came to the gate";
             s.once(Commit, [&s] {
                 s.gate->letGo();
                 s.threadDoneInTime = WaitForSingleObject(s.threadDone.get(), 10000) == WAIT_OBJECT_0;
             });
         },
         close,
         ResultSuccess,
         {Commit, Unregister},
         [](Scene& s) {
             ASSERT_TRUE(s.simulatorThread);
             // Let go here if the close never did: its result is read below.
             s.simulatorThread->stop();
             EXPECT_TRUE(s.threadDoneInTime) << "the request waited for the close's flush";
             EXPECT_EQ(s.threadResult, ResultFailure) << "a request on a closing connection sends nothing";
             EXPECT_EQ(s.host->allocated(), std::vector<std::uintptr_t>{InProcessHost::address(s.leftover)})
                 << "the late request took no block";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        textResults.clear();
        InProcessHost& host = makeHost();
        Scene scene;
        scene.host = &host;
        scene.client = openRegistered(host);
        ASSERT_NE(scene.client, nullptr);
        const std::uint32_t identity = scene.client->identity();
        c.arrange(scene);
        const std::size_t before = host.calls().size();
        EXPECT_EQ(c.act(scene), c.result);
        if (c.check) {
            c.check(scene);
        }
        for (const HostCall& call : host.calls()) {
            if (call.function == Release) {
                EXPECT_EQ(call.arguments.at(1), identity) << "released under the identity it was lent under";
            }
        }
        std::vector<HostFunction> functions;
        for (const HostCall& call : host.callsAfter(before)) {
            functions.push_back(call.function);
        }
        EXPECT_EQ(functions, c.functions);
        EXPECT_EQ(host.misusedBlocks(), std::vector<std::string>{});
        EXPECT_EQ(host.lentOutstanding(), 0u);
        EXPECT_EQ(host.wrongReleases(), 0);
        for (HRESULT sent : textResults) {
            EXPECT_EQ(sent, ResultSuccess) << "the callback's own request";
        }
    }
}

// A connection opened before the simulator's window existed was never
// offered, yet the simulator may register it (under host context 0): closed
// as the last one, it still withdraws the dispatch entry by its address.
TEST_F(BridgeTest, AConnectionNeverOfferedStillWithdrawsWhenRegistered) {
    REQUIRE_BRIDGE();
    Client* client = open();
    ASSERT_NE(client, nullptr);
    InProcessHost& host = makeHost();
    EXPECT_EQ(client->connection->bridgeSide().state(), BridgeState::NotInProcess);
    EXPECT_EQ(host.registerFunctions(0, client->identity()), 1u);
    EXPECT_EQ(host.registerUnregister(0, client->identity()), 1u);
    EXPECT_EQ(client->connection.close(), ResultSuccess);
    EXPECT_EQ(host.calls(),
              (std::vector<HostCall>{{HostFunction::Unregister, {InProcessHost::address(dispatchAddress())}}}));
}

// The identity a block was lent under names it for the simulator, whatever
// became of the link since: broken, its identity is 0, yet the release, by
// the dispatch or by the close's drain, names the block as it was lent.
TEST_F(BridgeTest, ABlockGoesBackUnderTheIdentityItWasLentUnder) {
    REQUIRE_BRIDGE();
    for (const bool dispatched : {true, false}) {
        SCOPED_TRACE(dispatched ? "dispatched" : "drained by the close");
        InProcessHost& host = makeHost();
        Client* client = openRegistered(host);
        ASSERT_NE(client, nullptr);
        const std::uint32_t identity = client->identity();
        std::uint8_t* lent = host.deliver(hostContext, identity, message(16, 4));
        client->peer->abort();
        ASSERT_TRUE(waitUntil("the link to break", [&] { return client->connection->isBroken(); }));
        ASSERT_EQ(client->connection->identity(), 0u);
        if (dispatched) {
            EXPECT_LT(SimConnect_CallDispatch(client->handle(), collect, nullptr), 0);
        }
        client->connection.close();
        const HostCall release{HostFunction::Release, {hostContext, identity, InProcessHost::address(lent)}};
        const HostCall unregister{HostFunction::Unregister, {InProcessHost::address(dispatchAddress())}};
        EXPECT_EQ(host.calls(), dispatched ? (std::vector<HostCall>{release, unregister})
                                           : (std::vector<HostCall>{unregister, release}));
    }
}

// A block is committed under the identity it was allocated under, as the
// simulator knows it, even when the link breaks between the two.
TEST_F(BridgeTest, ABlockIsCommittedUnderTheIdentityItWasAllocatedUnder) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();
    host.on(HostFunction::Allocate, [&](const HostCall&) {
        client->peer->abort();
        EXPECT_TRUE(waitUntil("the link to break", [&] { return client->connection->isBroken(); }));
    });
    EXPECT_EQ(SimConnect_FlightLoad(client->handle(), "a.fxml"), ResultSuccess);
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].function, HostFunction::Commit);
    EXPECT_EQ(calls[1].arguments.at(1), identity) << "not the broken link's identity 0";
    EXPECT_EQ(host.misusedBlocks(), std::vector<std::string>{});
}

struct CallbackThrew {};
void CALLBACK throwFromCallback(MessageHeader*, DWORD, void*) {
    throw CallbackThrew{};
}

// A callback that throws: the message it was handed goes back to the
// simulator all the same, and the exception reaches the dispatch's caller.
TEST_F(BridgeTest, ALentMessageGoesBackWhenTheCallbackThrows) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    const std::uint32_t identity = client->identity();
    std::uint8_t* lent = host.deliver(hostContext, identity, message(16, 4));
    ASSERT_EQ(client->connection->queuedCount(), 1u);
    EXPECT_THROW(SimConnect_CallDispatch(client->handle(), throwFromCallback, nullptr), CallbackThrew);
    EXPECT_EQ(host.calls(),
              (std::vector<HostCall>{{HostFunction::Release, {hostContext, identity, InProcessHost::address(lent)}}}));
    EXPECT_EQ(host.lentOutstanding(), 0u);
    EXPECT_EQ(client->connection->queuedCount(), 0u);
}

// Identity 0 names no connection: a broken link has it, and a message lent
// or a record sent under it is not taken.
TEST_F(BridgeTest, IdentityZeroNamesNoConnection) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* client = openRegistered(host);
    ASSERT_NE(client, nullptr);
    client->peer->abort();
    ASSERT_TRUE(waitUntil("the link to break", [&] { return client->connection->isBroken(); }));
    ASSERT_EQ(client->connection->identity(), 0u);
    host.deliver(hostContext, 0, message(16, 4));
    EXPECT_EQ(client->connection->queuedCount(), 0u) << "nothing was taken";
    EXPECT_EQ(host.lentOutstanding(), 1u) << "the block stays the simulator's";
    EXPECT_EQ(host.registerUnregister(hostContext, 0), 0u);
    client->connection.close();
    EXPECT_EQ(host.calls(),
              (std::vector<HostCall>{{HostFunction::Unregister, {InProcessHost::address(dispatchAddress())}}}));
}

// A request made from inside a simulator function, on a connection whose
// request lock another thread holds, fails at once: nothing goes over the
// link and the simulator is asked for nothing. Its thread has not been left
// holding a turn: its next request, made holding none, waits for that lock
// as any request does, and then sends.
TEST_F(BridgeTest, ARequestRefusedInsideASimulatorFunctionSendsNothingAndItsThreadLaterWaits) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* inner = openRegistered(host);
    ASSERT_NE(inner, nullptr);
    Client* other = openRegistered(host);
    ASSERT_NE(other, nullptr);
    const std::uint32_t innerIdentity = inner->identity(), otherIdentity = other->identity();
    char text[] = "abc";
    HRESULT refused = ResultSuccess;
    host.on(HostFunction::Commit, [&](const HostCall& call) {
        if (call.arguments.at(1) == innerIdentity) {
            refused = SimConnect_Text(other->handle(), 0, 1.0f, 0, sizeof text, text);
        }
    });

    Connection& otherInside = *other->connection;
    std::optional<ConnectionProbe::RequestHold> held;
    held.emplace(otherInside);
    HRESULT outer = ResultFailure, later = ResultFailure;
    UniqueEvent outerDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        goOn(CreateEventA(nullptr, TRUE, FALSE, nullptr)), laterDone(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    TestThread application(
        "the application thread",
        [&] {
            outer = SimConnect_FlightLoad(inner->handle(), "a.fxml");
            SetEvent(outerDone.get());
            if (WaitForSingleObject(goOn.get(), 10000) == WAIT_OBJECT_0) {
                later = SimConnect_FlightLoad(other->handle(), "b.fxml");
                SetEvent(laterDone.get());
            }
        },
        [&] {
            SetEvent(goOn.get());
            held.reset();
        });
    ASSERT_EQ(WaitForSingleObject(outerDone.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(outer, ResultSuccess);
    EXPECT_EQ(refused, ResultFailure);
    for (const HostCall& call : host.calls()) {
        EXPECT_FALSE(call.function != HostFunction::Unregister && call.arguments.at(1) == otherIdentity)
            << "nothing asked of the simulator for the refused request";
    }
    EXPECT_FALSE(other->peer->read(1, 200)) << "nothing went over the link";

    SetEvent(goOn.get());
    EXPECT_EQ(WaitForSingleObject(laterDone.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the later request waits for the lock the test holds";
    held.reset();
    EXPECT_TRUE(application.finish(10000));
    EXPECT_EQ(later, ResultSuccess);
    const auto calls = host.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const HostCall& call) {
        return call.function == HostFunction::Commit && call.arguments.at(1) == otherIdentity;
    })) << "the later request was committed";
}

// What a connection's remembered callback does in the crossing case below
// (the suite's last: a deadlock it finds leaves its connections behind):
// tells that it runs, then sends on its own connection.
struct CrossingSender {
    HANDLE handle = nullptr;
    UniqueEvent called{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::mutex resultsLock;
    std::vector<HRESULT> results;
};

void CALLBACK sendOnOwnConnection(MessageHeader*, DWORD, void* context) {
    auto* sender = static_cast<CrossingSender*>(context);
    SetEvent(sender->called.get());
    const HRESULT result = SimConnect_Text(sender->handle, 0, 1.0f, 0, 4, const_cast<char*>("abc"));
    const std::lock_guard<std::mutex> guard(sender->resultsLock);
    sender->results.push_back(result);
}

// Two application threads each send on a registered connection of their
// own, and the simulator runs the dispatch-all form from inside each commit,
// whose callbacks send on their own connections: B's dispatch calls the
// first connection's callback while A holds that connection's request lock,
// then A's calls the second's while B holds its lock. Neither waits for the
// other: a request on a connection whose lock another thread holds, made by
// a thread that holds a request lock itself, fails at once with nothing sent
// and nothing asked of the simulator.
TEST_F(BridgeTest, TwoThreadsInsideTheSimulatorNeverWaitForEachOthersConnection) {
    REQUIRE_BRIDGE();
    InProcessHost& host = makeHost();
    Client* first = openRegistered(host);
    ASSERT_NE(first, nullptr);
    Client* second = openRegistered(host);
    ASSERT_NE(second, nullptr);
    const std::uint32_t firstIdentity = first->identity();
    CrossingSender senders[2];
    senders[0].handle = first->handle();
    senders[1].handle = second->handle();
    for (int i = 0; i < 2; ++i) {
        Client* client = i == 0 ? first : second;
        ASSERT_EQ(SimConnect_CallDispatch(client->handle(), sendOnOwnConnection, &senders[i]), ResultSuccess);
        ASSERT_TRUE(client->peer->write(message(16, 9)));
        ASSERT_TRUE(waitUntil("the message to be queued", [&] { return client->connection->queuedCount() == 1; }));
    }

    UniqueEvent inside[2] = {UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
                             UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))};
    std::atomic<bool> entered[2] = {false, false};
    host.on(HostFunction::Commit, [&](const HostCall& call) {
        const int me = call.arguments.at(1) == firstIdentity ? 0 : 1;
        if (entered[me].exchange(true)) {
            return;  // a nested request's commit
        }
        SetEvent(inside[me].get());
        EXPECT_EQ(WaitForSingleObject(inside[1 - me].get(), 10000), WAIT_OBJECT_0) << "both inside a commit";
        // B dispatches first; A once B is inside the first connection's callback.
        if (me == 0) {
            EXPECT_EQ(WaitForSingleObject(senders[0].called.get(), 10000), WAIT_OBJECT_0);
        }
        dispatchAll();
    });
    HRESULT outer[2] = {ResultFailure, ResultFailure};
    UniqueEvent done[2] = {UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
                           UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))};
    std::optional<TestThread> threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i].emplace("an application thread", [&, i] {
            outer[i] = SimConnect_FlightLoad(senders[i].handle, "a.fxml");
            SetEvent(done[i].get());
        });
    }
    const HANDLE ends[2] = {done[0].get(), done[1].get()};
    if (WaitForMultipleObjects(2, ends, TRUE, 30000) != WAIT_OBJECT_0) {
        // Deadlocked threads can never be let go: leave them, and their
        // connections, to the process's end rather than hang the suite.
        for (std::optional<TestThread>& thread : threads) {
            thread->abandon();
        }
        first->connection.abandon();
        second->connection.abandon();
        FAIL() << "the two requests waited for each other";
    }
    for (std::optional<TestThread>& thread : threads) {
        EXPECT_TRUE(thread->finish(10000));
    }
    EXPECT_EQ(outer[0], ResultSuccess);
    EXPECT_EQ(outer[1], ResultSuccess);
    for (CrossingSender& sender : senders) {
        for (HRESULT result : sender.results) {
            EXPECT_TRUE(result == ResultSuccess || result == ResultFailure) << std::hex << result;
        }
    }
    EXPECT_EQ(senders[1].results.size() + senders[0].results.size(), 2u) << "each callback ran once";
    EXPECT_EQ(host.misusedBlocks(), std::vector<std::string>{});
    for (const HostCall& call : host.calls()) {
        if (call.function == HostFunction::Allocate) {
            EXPECT_NE(call.arguments.at(1), 0u);
        }
    }
}

}  // namespace
