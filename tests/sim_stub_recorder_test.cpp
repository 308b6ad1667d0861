// sim-stub.exe as a recorder: between a client and a simulator (a second
// stand-in here), forwarding and logging both directions; and as a replay of
// such a log, or of its own answers, with no simulator at all. The clients are
// the tests' raw ones and tarvik-native itself.
#include "process.h"
#include "sim_stub_clients.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The log's lines that have the member, in order.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, const char* member) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (jsonField(line, member)) {
            found.push_back(line);
        }
    }
    return found;
}

// The bytes of the log's requests, or of its messages, one after the other.
Bytes loggedBytes(const std::vector<std::string>& lines, const char* member) {
    Bytes bytes;
    for (const std::string& line : linesWith(lines, member)) {
        bytes = bytes + hexBytes(jsonField(line, "hex").value_or(""));
    }
    return bytes;
}

// The connection's lines once its "closed" line is there, or after 10 s.
std::vector<std::string> untilClosed(const SimStubRunner& stub, int connection) {
    const Deadline deadline(10000);
    for (;;) {
        const auto lines = connectionLines(stub.logLines(), connection);
        if ((!lines.empty() && jsonField(lines.back(), "closed")) || deadline.passed()) {
            return lines;
        }
        Sleep(10);
    }
}

// How the stand-in forwards to the other: the same kind of endpoint the
// client uses.
std::string endpointOf(const SimStubRunner& simulator, Transport transport) {
    return transport == Transport::IPv4 ? "ipv4:" + std::to_string(simulator.ipv4Port().value_or(0))
                                        : "pipe:" + simulator.pipeName();
}

SimStubSetup on(Transport transport, std::vector<std::string> arguments) {
    return {transport == Transport::Pipe, transport == Transport::IPv4, false, std::move(arguments)};
}

// tarvik-native SimRunning, led to the stand-in's pipe by its SimConnect.cfg.
ProcessRun simRunningAgainst(const SimStubRunner& stub) {
    const std::string folder = testProgramFolder() + "work-recorder-" + stub.pipeName() + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::ofstream(folder + "SimConnect.cfg") << "[SimConnect]\nPort=" << stub.pipeName() << "\n";
    ProcessRun run = runProcess(testProgramFolder() + "programs\\tarvik-native.exe", {"SimRunning"}, 60000, folder);
    DeleteFileA((folder + "SimConnect.cfg").c_str());
    RemoveDirectoryA(folder.c_str());
    return run;
}

TEST(SimStubForwardTest, EveryByteGoesOnUnchangedAndWhatWasWrittenTogetherStaysTogether) {
    // Written in one go before the subscription's answer: an exception (code
    // 3, send id 2, argument 1) and a message of an id no client knows.
    const Bytes exception = hexBytes("18000000 0B000000 01000000 03000000 02000000 01000000");
    const Bytes unknown = hexBytes("10000000 0B000000 99000000 2A000000");
    const Bytes open = openRequest();
    const Bytes subscribe = subscribeRequest(2, 0, "sim");
    for (const Transport transport : {Transport::Pipe, Transport::IPv4}) {
        SCOPED_TRACE(transportName(transport));
        SimStubRunner simulator(on(transport, {"--answer", "event:0", "--host-context", "0xC0DE0001", "--send-hex",
                                               hexOf(exception + unknown), "--hex-for", "subscription"}));
        ASSERT_TRUE(simulator.ready()) << simulator.output();
        SimStubRunner recorder(on(transport, {"--forward-to", endpointOf(simulator, transport)}));
        ASSERT_TRUE(recorder.ready()) << recorder.output();

        auto client = connectTo(recorder, transport);
        ASSERT_TRUE(client);
        // A request cut in two goes on as it comes.
        ASSERT_TRUE(client->send(Bytes(open.begin(), open.begin() + 100)));
        ASSERT_TRUE(client->send(Bytes(open.begin() + 100, open.end())));
        Bytes received = client->receive(308);
        ASSERT_TRUE(client->send(subscribe));
        const Bytes firstRead = client->readSome(5000);
        ASSERT_GE(firstRead.size(), exception.size() + unknown.size());
        EXPECT_EQ(Bytes(firstRead.begin(), firstRead.begin() + 40), exception + unknown);
        received = received + firstRead;
        received = received + client->receive(308 + 40 + 24 - received.size());
        EXPECT_EQ(client->readSome(200), Bytes{});
        client.reset();

        const auto upstreamLines = untilClosed(simulator, 1);
        const auto lines = untilClosed(recorder, 1);
        EXPECT_EQ(recorder.stop(), 0u);
        EXPECT_EQ(simulator.stop(), 0u);

        // The simulator read exactly the client's bytes, the client exactly
        // the simulator's, and the recorder logged both as they were.
        EXPECT_EQ(loggedBytes(upstreamLines, "request"), open + subscribe);
        EXPECT_EQ(received, loggedBytes(upstreamLines, "sent"));
        EXPECT_EQ(untimed(linesWith(lines, "request")), untimed(linesWith(upstreamLines, "request")));
        EXPECT_EQ(loggedBytes(lines, "sent"), received);

        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(untimed({lines[0]}).front(), "{\"connection\":1,\"opened\":\"" + endpointName(transport) + "\"}");
        EXPECT_EQ(untimed({lines[1]}).front(),
                  "{\"connection\":1,\"upstream\":\"" + endpointOf(simulator, transport) + "\"}");
        EXPECT_EQ(jsonField(lines[3], "sent"), "open reply");
        EXPECT_EQ(jsonField(lines[3], "hostContext"), "0xC0DE0001");
        EXPECT_EQ(jsonField(lines[3], "simConnectVersion"), "0.0.0.0");
        EXPECT_EQ(jsonField(lines[5], "sent"), "exception");
        EXPECT_EQ(jsonField(lines[5], "exception"), "3");
        EXPECT_EQ(jsonField(lines[5], "sendId"), "2");
        EXPECT_EQ(jsonField(lines[5], "index"), "1");
        EXPECT_EQ(jsonField(lines[6], "sent"), "0x00000099");
        EXPECT_EQ(jsonField(lines[7], "sent"), "event");
        EXPECT_EQ(jsonField(lines[7], "group"), "0xFFFFFFFF");
        EXPECT_EQ(jsonField(lines[7], "eventId"), "0");
        EXPECT_EQ(jsonField(lines[7], "data"), "0");
        // One read of the simulator brought both messages written together.
        EXPECT_EQ(jsonField(lines[5], "read"), jsonField(lines[6], "read"));
        EXPECT_NE(jsonField(lines[3], "read"), jsonField(lines[5], "read"));
        EXPECT_EQ(untimed({lines[8]}).front(),
                  "{\"connection\":1,\"closed\":\"client closed\",\"received\":" + std::to_string(296 + 276) +
                      ",\"fromSimulator\":" + std::to_string(308 + 40 + 24) + "}");
        EXPECT_EQ(jsonField(upstreamLines.back(), "closed"), "peer closed");
    }
}

TEST(SimStubForwardTest, ASimulatorThatDropsOrCannotBeReachedClosesTheClient) {
    SimStubRunner simulator({true, false, false, {"--close-after-open-reply"}});
    ASSERT_TRUE(simulator.ready()) << simulator.output();
    struct Case {
        std::string upstream;
        Bytes received;  // by the client before its connection closes
        std::string closed;
    };
    const Case cases[] = {
        {"pipe:" + simulator.pipeName(), openReply,
         "\"closed\":\"simulator closed\",\"received\":296,\"fromSimulator\":308}"},
        {"pipe:" + simulator.pipeName() + "-gone",
         {},
         "\"closed\":\"simulator unreachable\",\"received\":0,\"fromSimulator\":0,\"error\":2}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upstream);
        SimStubRunner recorder({true, false, false, {"--forward-to", c.upstream}});
        ASSERT_TRUE(recorder.ready()) << recorder.output();
        // The stand-in goes on serving: each client meets the same end.
        for (int connection = 1; connection <= 2; ++connection) {
            auto client = connectTo(recorder);
            ASSERT_TRUE(client);
            ASSERT_TRUE(client->send(openRequest()));
            EXPECT_EQ(client->receiveUntilClosed(), c.received);
            EXPECT_TRUE(client->closed());
            const auto lines = untimed(untilClosed(recorder, connection));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "{\"connection\":" + std::to_string(connection) + "," + c.closed);
        }
        EXPECT_EQ(recorder.stop(), 0u);
    }
    EXPECT_EQ(simulator.stop(), 0u);
}

TEST(SimStubReplayTest, SimRunningGetsTheRecordedAnswerAndTheContradictingFollowUpOnlyLater) {
    // Recorded: "no flight running" at once, and "running" 1.5 s later.
    SimStubRunner simulator({true, false, false, {"--answer", "event:0", "--follow-up", "1500:1"}});
    ASSERT_TRUE(simulator.ready()) << simulator.output();
    const ProcessRun live = simRunningAgainst(simulator);
    ASSERT_TRUE(live.finished);
    EXPECT_EQ(live.exitCode, 1u) << live.output;

    SimStubRunner recorder({true, false, false, {"--forward-to", "pipe:" + simulator.pipeName()}});
    ASSERT_TRUE(recorder.ready()) << recorder.output();
    {
        auto client = connectTo(recorder);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(openRequest()));
        ASSERT_EQ(client->receive(308), openReply);
        ASSERT_TRUE(client->send(subscribeRequest(2, 0, "sim")));
        ASSERT_EQ(client->receive(48, 10000), eventMessage(0, 0) + eventMessage(0, 1));
    }
    untilClosed(recorder, 1);
    EXPECT_EQ(recorder.stop(), 0u);

    SimStubRunner replay({true, false, false, {"--replay", recorder.logPath()}});
    ASSERT_TRUE(replay.ready()) << replay.output();
    const ProcessRun replayed = simRunningAgainst(replay);
    ASSERT_TRUE(replayed.finished);
    EXPECT_EQ(replayed.exitCode, live.exitCode) << replayed.output;

    // The log's one connection again, for the second client: the follow-up
    // comes no sooner than it did.
    auto client = connectTo(replay);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(openRequest()));
    EXPECT_EQ(client->receive(308), openReply);
    ASSERT_TRUE(client->send(subscribeRequest(2, 0, "sim")));
    EXPECT_EQ(client->receive(24), eventMessage(0, 0));
    EXPECT_EQ(client->readSome(500), Bytes{});
    EXPECT_EQ(client->receive(24, 10000), eventMessage(0, 1));
    client.reset();

    const auto tarvik = untilClosed(replay, 1);
    untilClosed(replay, 2);
    EXPECT_EQ(replay.stop(), 0u);
    // tarvik-native asked what the recording's client asked, and left
    // before the follow-up was due.
    EXPECT_TRUE(linesWith(tarvik, "diverged").empty());
    const auto sent = linesWith(tarvik, "sent");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(jsonField(sent[0], "sent"), "open reply");
    EXPECT_EQ(jsonField(sent[1], "hex"), hexOf(eventMessage(0, 0)));
    EXPECT_EQ(jsonField(tarvik.back(), "closed"), "client closed");
}

TEST(SimStubReplayTest, RequestsOffTheRecordingAreLoggedAndGetNothing) {
    // The stand-in's own answers are a recording too.
    SimStubRunner answering;
    ASSERT_TRUE(answering.ready()) << answering.output();
    const Bytes subscribe = subscribeRequest(2, 7, "sim");
    {
        auto client = connectTo(answering);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(openRequest()));
        ASSERT_EQ(client->receive(308), openReply);
        ASSERT_TRUE(client->send(subscribe));
        ASSERT_EQ(client->receive(24), eventMessage(7, 1));
    }
    untilClosed(answering, 1);
    EXPECT_EQ(answering.stop(), 0u);

    SimStubRunner replay({true, false, false, {"--replay", answering.logPath()}});
    ASSERT_TRUE(replay.ready()) << replay.output();
    auto client = connectTo(replay);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(openRequest()));
    EXPECT_EQ(client->receive(308), openReply);
    const Bytes text = textRequest(2, 3.0f, std::string("hello") + '\0');
    const Bytes otherSubscription = subscribeRequest(3, 9, "sim");
    struct Case {
        Bytes request;
        Bytes answer;
        std::string logged;  // after the request's own line
    };
    const Case cases[] = {
        {text, {}, "\"diverged\":\"another request\",\"expected\":\"subscribe\",\"came\":\"text\"}"},
        // Another send id (offset 12) and event id: still answered as recorded.
        {otherSubscription, eventMessage(7, 1),
         "\"differs\":\"subscribe\",\"at\":12,\"expected\":\"" + hexOf(subscribe) + "\"}"},
        {subscribe, {}, "\"diverged\":\"beyond the recording\",\"came\":\"subscribe\"}"},
    };
    std::size_t logged = 3;  // opened, the open request, the open reply
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ASSERT_TRUE(client->send(c.request));
        EXPECT_EQ(client->receive(c.answer.size()), c.answer);
        logged += c.answer.empty() ? 2 : 3;
        const auto lines = waitForConnectionLines(replay, 1, logged);
        ASSERT_EQ(lines.size(), logged);
        const std::size_t request = logged - (c.answer.empty() ? 2 : 3);
        EXPECT_EQ(jsonField(lines[request], "hex"), hexOf(c.request));
        EXPECT_EQ(lines[request + 1], "{\"connection\":1," + c.logged);
        // Logged as it came, before anything could be sent for it.
        EXPECT_EQ(client->readSome(300), Bytes{});
        EXPECT_FALSE(client->closed());
    }
    client.reset();
    EXPECT_EQ(jsonField(untilClosed(replay, 1).back(), "closed"), "client closed");
    EXPECT_EQ(replay.stop(), 0u);
}

TEST(SimStubReplayTest, ALogItCannotReadIsRefusedWithItsLineNumber) {
    const std::string good =
        "{\"ms\":0,\"listening\":{\"pipe\":\"\\\\\\\\.\\\\pipe\\\\x\"}}\n"
        "{\"ms\":1,\"connection\":1,\"opened\":\"pipe\"}\n";
    struct Case {
        std::string log;
        std::string says;
    };
    const Case cases[] = {
        {good + "not a line of the stand-in\n", "line 3: expected an object at column 1"},
        {good + "{\"connection\":1,\"closed\":\"peer closed\"}\n", "line 3: no \"ms\""},
        {good + "{\"ms\":2,\"connection\":1,\"request\":\"open\",\"hex\":\"28010000\"}\n",
         "line 3: \"hex\" does not hold one whole request"},
        {"{\"ms\":2,\"connection\":1,\"sent\":\"flood\",\"messages\":3,\"size\":16}\n" + good,
         "line 1: a flood is logged without its bytes and cannot be replayed"},
        {"{\"ms\":0,\"stopped\":\"stop event\"}\n", "it holds no connection"},
    };
    const std::string path = testProgramFolder() + "sim-stub-logs\\unreadable.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::ofstream(path, std::ios::binary) << c.log;
        const ProcessRun run =
            runProcess(SimStubRunner::program(), {"--replay", path, "--pipe-name", "tarvik-unreadable-log"}, 20000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(run.output.rfind("sim-stub: cannot replay " + path + ": " + c.says, 0), 0u) << run.output;
    }
    DeleteFileA(path.c_str());
}

}  // namespace
