// sim-stub.exe, the simulator's stand-in, run as a process and driven by raw
// clients of the test's own: a named pipe and loopback sockets that write
// requests byte for byte and read back exactly what the stand-in writes.
#include "options.h"
#include "process.h"
#include "sim_stub_clients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Expected log lines are built without the "ms" member, to be compared with untimed lines.
std::string opened(int connection, const std::string& endpoint) {
    return "{\"connection\":" + std::to_string(connection) + ",\"opened\":\"" + endpoint + "\"}";
}

std::string closed(int connection, const char* reason, std::size_t received) {
    return "{\"connection\":" + std::to_string(connection) + ",\"closed\":\"" + reason +
           "\",\"received\":" + std::to_string(received) + "}";
}

std::string sent(int connection, const char* what, const Bytes& bytes) {
    return "{\"connection\":" + std::to_string(connection) + ",\"sent\":\"" + what + "\",\"hex\":\"" + hexOf(bytes) +
           "\"}";
}

std::string openLine(int connection) {
    return "{\"connection\":" + std::to_string(connection) +
           ",\"request\":\"open\",\"size\":296,\"version\":11,\"type\":\"0xF0000001\",\"sendId\":1,"
           "\"name\":\"Tarvik\",\"reserved\":\"0x00000000\",\"protocolTag\":\"0x50334400\","
           "\"clientVersion\":\"1.4.0.0\",\"hex\":\"" +
           hexOf(openRequest()) + "\"}";
}

// An open of the stand-in's pipe that is turned away as busy.
void expectPipeBusy(const SimStubRunner& stub) {
    // With no sharing and OPEN_EXISTING, the open fails at once when no pipe instance is free. The
    // error is read before any other call can change it.
    const UniqueFileHandle refused(
        CreateFileA(stub.pipePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD error = GetLastError();
    EXPECT_EQ(refused.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY));
}

// An open request and a subscription over the endpoint, each answered byte
// for byte; then the client leaves.
void exchangeOver(Transport transport) {
    // The pipe is always on, and the transport under test is added to it.
    SimStubRunner stub({true, transport == Transport::IPv4, transport == Transport::IPv6, {}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    {
        auto client = connectTo(stub, transport);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(openRequest()));
        EXPECT_EQ(client->receive(308), openReply);
        ASSERT_TRUE(client->send(subscribeRequest(2, 7, "sim")));
        EXPECT_EQ(client->receive(24), eventMessage(7, 1));
        EXPECT_EQ(client->readSome(200), Bytes{});
        EXPECT_FALSE(client->closed());
        // The client stays connected until the five lines of the exchange are logged. Only the
        // wait matters here.
        untimed(stub.waitForLogLines(5));
    }
    EXPECT_EQ(stub.stop(), 0u);
    const auto lines = untimed(stub.logLines());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], opened(1, endpointName(transport)));
    EXPECT_EQ(lines[1], openLine(1));
    EXPECT_EQ(lines[2], sent(1, "open reply", openReply));
    EXPECT_EQ(lines[4], sent(1, "event", eventMessage(7, 1)));
    // 296 + 276 are the sizes of the open request and of the subscription.
    EXPECT_EQ(lines[5], closed(1, "peer closed", 296 + 276));
    EXPECT_EQ(lines[6], "{\"stopped\":\"stop event\"}");
}

TEST(SimStubAnswerTest, OpenAndSubscriptionAreAnsweredOverThePipe) {
    exchangeOver(Transport::Pipe);
}

TEST(SimStubAnswerTest, OpenAndSubscriptionAreAnsweredOverIPv4) {
    exchangeOver(Transport::IPv4);
}

TEST(SimStubAnswerTest, OpenAndSubscriptionAreAnsweredOverIPv6) {
    if (!ipv6LoopbackAvailable()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback address";
    }
    exchangeOver(Transport::IPv6);
}

TEST(SimStubAnswerTest, FirstLineNamesEveryEndpointAndOnlyThose) {
    SimStubRunner pipeOnly;
    ASSERT_TRUE(pipeOnly.ready()) << pipeOnly.output();
    EXPECT_EQ(untimed({pipeOnly.listening()}).front(),
              "{\"listening\":{\"pipe\":\"\\\\\\\\.\\\\pipe\\\\" + pipeOnly.pipeName() + "\"}}");

    // No pipe, only IPv4: the port was asked for as 0 but must come back non-zero.
    SimStubRunner tcpOnly({false, true, false, {}});
    ASSERT_TRUE(tcpOnly.ready()) << tcpOnly.output();
    ASSERT_TRUE(tcpOnly.ipv4Port());
    EXPECT_NE(*tcpOnly.ipv4Port(), 0);
    EXPECT_EQ(untimed({tcpOnly.listening()}).front(),
              "{\"listening\":{\"ipv4\":" + std::to_string(*tcpOnly.ipv4Port()) + "}}");
}

TEST(SimStubAnswerTest, SubscriptionAnswerFollowsTheOption) {
    struct Case {
        const char* answer;
        Bytes expected;
    };
    // "event:0x2A" shows that the option takes hex, 42 here. With "none" nothing follows the open
    // reply, and readSome then checks that nothing else comes either.
    const Case cases[] = {
        {"event:1", eventMessage(5, 1)},
        {"event:0", eventMessage(5, 0)},
        {"event:4294967295", eventMessage(5, 0xFFFFFFFF)},
        {"event:0x2A", eventMessage(5, 42)},
        {"quit", quitMessage},
        {"none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SimStubRunner stub({true, false, false, {"--answer", c.answer}});
        ASSERT_TRUE(stub.ready()) << stub.output();
        auto client = connectTo(stub);
        ASSERT_TRUE(client);
        // Both requests in one write: the stand-in frames them apart.
        ASSERT_TRUE(client->send(openRequest() + subscribeRequest(2, 5, "sim")));
        // The answer is expected right after the open reply's 308 bytes.
        EXPECT_EQ(client->receive(308 + c.expected.size()), openReply + c.expected);
        EXPECT_EQ(client->readSome(300), Bytes{});
        EXPECT_FALSE(client->closed());
        client.reset();
        EXPECT_EQ(stub.stop(), 0u);
    }
}

TEST(SimStubLogTest, EachRequestIsLoggedDecodedWithItsBytes) {
    SimStubRunner stub;
    ASSERT_TRUE(stub.ready()) << stub.output();
    const Bytes open = openRequest();
    const Bytes subscribe = subscribeRequest(2, 0, "sim");
    const std::string text = "Loading flight C:\\Flights\\a b.fxml ...";
    // The text's length counts its closing NUL: 38 characters give a length of 39 and a logged
    // size of 32 + 39 = 71.
    const Bytes textBytes = textRequest(3, 3.0f, text + '\0');
    const Bytes flight = loadRequest(0xF000003D, 4, "C:\\Flights\\a b.fxml");
    // 0xF4 is not ASCII: the log keeps it as the code point U+00F4.
    const Bytes plan = loadRequest(0xF000003F, 5, "C:\\Plans\\C\xF4te \"1\".pln");
    const Bytes unknown = header(16 + 4, 0xF0000099, 6) + u32(0xDEADBEEF);
    {
        auto client = connectTo(stub);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(open + subscribe));
        ASSERT_EQ(client->receive(308 + 24), openReply + eventMessage(0, 1));
        for (const Bytes& request : {textBytes, flight, plan, unknown}) {
            ASSERT_TRUE(client->send(request));
        }
        // The nine lines are opened, the five requests and the two answers, which the client waits
        // for before it leaves.
        ASSERT_EQ(untimed(stub.waitForLogLines(9)).size(), 9u);
    }
    EXPECT_EQ(stub.stop(), 0u);
    const std::vector<std::string> expected = {
        opened(1, "pipe"),
        openLine(1),
        sent(1, "open reply", openReply),
        "{\"connection\":1,\"request\":\"subscribe\",\"size\":276,\"version\":11,\"type\":\"0xF0000017\","
        "\"sendId\":2,\"eventId\":0,\"eventName\":\"sim\",\"hex\":\"" +
            hexOf(subscribe) + "\"}",
        sent(1, "event", eventMessage(0, 1)),
        "{\"connection\":1,\"request\":\"text\",\"size\":" + std::to_string(32 + text.size() + 1) +
            ",\"version\":11,\"type\":\"0xF0000040\",\"sendId\":3,\"textType\":\"0x00000101\",\"seconds\":3,"
            "\"eventId\":0,\"length\":" +
            std::to_string(text.size() + 1) +
            ",\"text\":\"Loading flight C:\\\\Flights\\\\a b.fxml ...\\u0000\",\"hex\":\"" + hexOf(textBytes) + "\"}",
        "{\"connection\":1,\"request\":\"flight load\",\"size\":276,\"version\":11,\"type\":\"0xF000003D\","
        "\"sendId\":4,\"path\":\"C:\\\\Flights\\\\a b.fxml\",\"hex\":\"" +
            hexOf(flight) + "\"}",
        "{\"connection\":1,\"request\":\"flight plan load\",\"size\":276,\"version\":11,\"type\":\"0xF000003F\","
        "\"sendId\":5,\"path\":\"C:\\\\Plans\\\\C\\u00F4te \\\"1\\\".pln\",\"hex\":\"" +
            hexOf(plan) + "\"}",
        "{\"connection\":1,\"request\":\"0xF0000099\",\"size\":20,\"version\":11,\"type\":\"0xF0000099\","
        "\"sendId\":6,\"hex\":\"" +
            hexOf(unknown) + "\"}",
        closed(1, "peer closed",
               open.size() + subscribe.size() + textBytes.size() + flight.size() + plan.size() + unknown.size()),
        "{\"stopped\":\"stop event\"}",
    };
    const auto lines = stub.logLines();
    EXPECT_EQ(untimed(lines), expected);
    // Each line leads with the milliseconds since the start, which never go back.
    std::uint64_t last = 0;
    for (const std::string& line : lines) {
        // A line without "ms" reads as "x", on which std::stoull throws, and the test fails.
        const std::uint64_t ms = std::stoull(jsonField(line, "ms").value_or("x"));
        EXPECT_GE(ms, last) << line;
        last = ms;
    }
}

TEST(SimStubLogTest, JsonFieldReadsTheStandInsEscapes) {
    const std::string line =
        "{\"connection\":1,\"request\":\"flight plan load\",\"path\":\"C:\\\\Plans\\\\C\\u00F4te \\\"1\\\".pln\"}";
    EXPECT_EQ(jsonField(line, "connection"), "1");
    EXPECT_EQ(jsonField(line, "path"), "C:\\Plans\\C\xF4te \"1\".pln");
    EXPECT_EQ(jsonField(line, "missing"), std::nullopt);
}

TEST(SimStubLogTest, SizesOutOfBoundsEndTheConnectionWhileOthersAreServed) {
    SimStubRunner stub({true, false, false, {"--max-request-size", "300"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    struct Case {
        Bytes request;
        std::string logged;  // the line after "opened"
        Bytes answer;
        bool ends;  // the stand-in closes the connection
    };
    // A bare 16-byte header of the open type still gets the full 308-byte reply.
    const Bytes headerOnlyOpen = header(16, 0xF0000001, 1);
    // Exactly at the limit of 300 bytes, the request is accepted; its type is unknown, so it gets
    // no answer.
    const Bytes largest = header(300, 0xF0000050, 1) + Bytes(300 - 16, 0xAB);
    // A size of 15 or 0 falls below the header, and 301 is above the limit. Each of these ends the
    // connection, and only the size field is logged as hex: 0F000000 is 15 and 2D010000 is 301,
    // little-endian.
    const Case cases[] = {
        {header(15, 0xF0000001, 1), "\"malformed\":\"size below 16\",\"size\":15,\"hex\":\"0F000000\"}", {}, true},
        {headerOnlyOpen,
         "\"request\":\"open\",\"size\":16,\"version\":11,\"type\":\"0xF0000001\",\"sendId\":1,\"hex\":\"" +
             hexOf(headerOnlyOpen) + "\"}",
         openReply, false},
        {largest,
         "\"request\":\"0xF0000050\",\"size\":300,\"version\":11,\"type\":\"0xF0000050\",\"sendId\":1,\"hex\":\"" +
             hexOf(largest) + "\"}",
         {},
         false},
        {header(301, 0xF0000050, 1), "\"malformed\":\"size above 300\",\"size\":301,\"hex\":\"2D010000\"}", {}, true},
        {u32(0), "\"malformed\":\"size below 16\",\"size\":0,\"hex\":\"00000000\"}", {}, true},
    };
    int connection = 0;
    for (const Case& c : cases) {
        ++connection;
        SCOPED_TRACE(c.logged);
        auto client = connectTo(stub);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(c.request));
        if (c.ends) {
            EXPECT_EQ(client->receiveUntilClosed(), Bytes{});
            EXPECT_TRUE(client->closed());
            // A connection that ends logs exactly three lines: opened, the malformed size and the
            // close. The close counts the bytes the client sent.
            const auto lines = waitForConnectionLines(stub, connection, 3);
            EXPECT_EQ(lines, (std::vector<std::string>{opened(connection, "pipe"),
                                                       "{\"connection\":" + std::to_string(connection) + "," + c.logged,
                                                       closed(connection, "malformed request", c.request.size())}));
        } else {
            // The answer whenever it comes, then nothing more for a while.
            EXPECT_EQ(client->receive(c.answer.size()), c.answer);
            // Asking for one byte with a 300 ms limit checks that nothing more comes.
            EXPECT_EQ(client->receive(1, 300), Bytes{});
            EXPECT_FALSE(client->closed());
            const auto lines = waitForConnectionLines(stub, connection, 2);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], "{\"connection\":" + std::to_string(connection) + "," + c.logged);
        }
    }
    EXPECT_EQ(stub.stop(), 0u);
}

TEST(SimStubFaultTest, CloseAfterBytesAnswersOnlyTheWholeRequestsBeforeTheCut) {
    struct Case {
        const char* bytes;
        Bytes received;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"0", {}, {opened(1, "pipe"), closed(1, "close after bytes", 0)}},
        {"10", {}, {opened(1, "pipe"), closed(1, "close after bytes", 10)}},
        {"296",
         openReply,
         {opened(1, "pipe"), openLine(1), sent(1, "open reply", openReply), closed(1, "close after bytes", 296)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        SimStubRunner stub({true, false, false, {"--close-after-bytes", c.bytes}});
        ASSERT_TRUE(stub.ready()) << stub.output();
        auto client = connectTo(stub);
        ASSERT_TRUE(client);
        client->send(openRequest() + subscribeRequest(2, 0, "sim"));
        EXPECT_EQ(client->receiveUntilClosed(), c.received);
        EXPECT_TRUE(client->closed());
        client.reset();
        EXPECT_EQ(stub.stop(), 0u);
        auto lines = untimed(stub.logLines());
        ASSERT_FALSE(lines.empty());
        // The last line, "stopped", is dropped before comparing.
        lines.pop_back();
        EXPECT_EQ(lines, c.logged);
    }
}

TEST(SimStubFaultTest, CloseAfterOpenReplyLetsTheReplyArriveFirst) {
    for (const Transport transport : {Transport::Pipe, Transport::IPv4}) {
        SCOPED_TRACE(transportName(transport));
        SimStubRunner stub({true, true, false, {"--close-after-open-reply"}});
        ASSERT_TRUE(stub.ready()) << stub.output();
        auto client = connectTo(stub, transport);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(openRequest() + subscribeRequest(2, 0, "sim")));
        EXPECT_EQ(client->receiveUntilClosed(), openReply);
        EXPECT_TRUE(client->closed());
        // The four lines are opened, the open request, the reply and the close, whose reason is
        // checked alone.
        const auto lines = untimed(stub.waitForLogLines(4));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], opened(1, endpointName(transport)));
        EXPECT_EQ(lines[1], openLine(1));
        EXPECT_EQ(lines[2], sent(1, "open reply", openReply));
        EXPECT_EQ(jsonField(lines[3], "closed"), "close after open reply");
        EXPECT_EQ(stub.stop(), 0u);
    }
}

TEST(SimStubFaultTest, RawBytesGoBeforeOrInsteadOfTheChosenAnswers) {
    const std::string raw = "0C0000000B00000063000000";  // a message of an id no client knows
    const Bytes rawBytes = hexBytes(raw);
    struct Case {
        std::vector<std::string> arguments;
        Bytes afterOpen;
        Bytes afterSubscription;
    };
    // --send-hex writes the raw bytes before the chosen answer, and --send-hex-only writes them
    // instead of it. --hex-for limits either to one kind of answer, so the other kind keeps its
    // normal answer. With "--answer none" only the raw bytes follow the subscription.
    const Case cases[] = {
        {{"--send-hex", raw}, rawBytes + openReply, rawBytes + eventMessage(3, 1)},
        {{"--send-hex-only", raw}, rawBytes, rawBytes},
        {{"--send-hex", raw, "--hex-for", "subscription"}, openReply, rawBytes + eventMessage(3, 1)},
        // A size field of 3 in place of the open reply: a stream no client can frame.
        {{"--send-hex-only", "03 00 00 00", "--hex-for", "open"}, hexBytes("03000000"), eventMessage(3, 1)},
        {{"--send-hex", raw, "--answer", "none"}, rawBytes + openReply, rawBytes},
    };
    for (const Case& c : cases) {
        // Each case with more than two arguments has four, so arguments[3] is the --hex-for or
        // --answer value.
        SCOPED_TRACE(c.arguments[1] + " " + (c.arguments.size() > 2 ? c.arguments[3] : ""));
        SimStubRunner stub({true, false, false, c.arguments});
        ASSERT_TRUE(stub.ready()) << stub.output();
        auto client = connectTo(stub);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(openRequest()));
        EXPECT_EQ(client->receive(c.afterOpen.size()), c.afterOpen);
        ASSERT_TRUE(client->send(subscribeRequest(2, 3, "sim")));
        EXPECT_EQ(client->receive(c.afterSubscription.size()), c.afterSubscription);
        EXPECT_EQ(client->readSome(300), Bytes{});
        client.reset();
        EXPECT_EQ(stub.stop(), 0u);
    }
}

TEST(SimStubFaultTest, AnswersAreWrittenInChunksWithPausesBetween) {
    struct Case {
        std::vector<std::string> arguments;
        Bytes request;
        Bytes answer;
        std::size_t chunk;
        int pauseMilliseconds;
    };
    const Case cases[] = {
        {{"--chunk", "100", "--chunk-pause", "250"}, openRequest(), openReply, 100, 250},
        // The stand-in answers a subscription whether or not an open came first.
        {{"--chunk", "1", "--chunk-pause", "40"}, subscribeRequest(1, 9, "sim"), eventMessage(9, 1), 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        SimStubRunner stub({true, false, false, c.arguments});
        ASSERT_TRUE(stub.ready()) << stub.output();
        auto client = connectTo(stub);
        ASSERT_TRUE(client);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->send(c.request));
        Bytes received;
        std::size_t reads = 0;
        while (received.size() < c.answer.size()) {
            const Bytes part = client->readSome(5000);
            if (part.empty()) {
                break;
            }
            ++reads;
            received = received + part;
        }
        EXPECT_EQ(received, c.answer);
        // A client slowed down may find several chunks waiting in one read,
        // so the pauses between them are what shows the chunking.
        const auto pauses = (c.answer.size() + c.chunk - 1) / c.chunk - 1;
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(static_cast<int>(pauses) * c.pauseMilliseconds));
        // At least two reads show that the answer did not arrive in one piece.
        EXPECT_GE(reads, 2u);
        client.reset();
        EXPECT_EQ(stub.stop(), 0u);
    }
}

TEST(SimStubFaultTest, DelayHoldsEachAnswerBack) {
    SimStubRunner stub({true, false, false, {"--delay", "400"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    auto client = connectTo(stub);
    ASSERT_TRUE(client);
    for (const auto& [request, answer] :
         {std::pair{openRequest(), openReply}, std::pair{subscribeRequest(2, 0, "sim"), eventMessage(0, 1)}}) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->send(request));
        EXPECT_EQ(client->receive(answer.size()), answer);
        // The time runs from the request's send, so each answer is at least 400 ms late.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    }
    client.reset();
    EXPECT_EQ(stub.stop(), 0u);
}

TEST(SimStubFaultTest, StopReadingLeavesTheClientsWritesPending) {
    SimStubRunner stub({true, false, false, {"--stop-reading"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    auto client = connectTo(stub);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(openRequest()));  // fits the pipe's buffer
    EXPECT_EQ(client->readSome(500), Bytes{});
    EXPECT_FALSE(client->closed());
    // Far more than the pipe's buffer holds: the write is still pending when
    // its time is up, and is cancelled.
    EXPECT_EQ(client->write(Bytes(1 << 20, 0), 500), ClientEnd::Outcome::TimedOut);

    EXPECT_EQ(stub.stop(), 0u);
    // The connection closes as "stopped" with 0 bytes received, since nothing was ever read.
    EXPECT_EQ(untimed(stub.logLines()),
              (std::vector<std::string>{opened(1, "pipe"), closed(1, "stopped", 0), "{\"stopped\":\"stop event\"}"}));
}

TEST(SimStubFaultTest, BusyPipeTurnsClientsAway) {
    SimStubRunner stub({true, false, false, {"--busy-pipe"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    expectPipeBusy(stub);
    // With no instance ever freed, the wait runs out after 300 ms with ERROR_SEM_TIMEOUT.
    const BOOL waited = WaitNamedPipeA(stub.pipePath().c_str(), 300);
    const DWORD waitError = GetLastError();
    EXPECT_FALSE(waited);
    EXPECT_EQ(waitError, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(stub.stop(), 0u);
    // No client got in, so the log holds only the stop.
    EXPECT_EQ(untimed(stub.logLines()), std::vector<std::string>{"{\"stopped\":\"stop event\"}"});
}

TEST(SimStubFaultTest, RefilledPipeWakesWaitingClientsAndStaysBusy) {
    SimStubRunner stub({true, false, false, {"--busy-pipe-refill", "200"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    expectPipeBusy(stub);
    // Each new instance wakes whoever waits, unlike --busy-pipe. (An open
    // right after a wait would race the stand-in for the new instance.)
    EXPECT_TRUE(WaitNamedPipeA(stub.pipePath().c_str(), 10000));
    EXPECT_TRUE(WaitNamedPipeA(stub.pipePath().c_str(), 10000));
    EXPECT_EQ(stub.stop(), 0u);
    // Only waits were made, with no open, so no connection is logged.
    EXPECT_EQ(untimed(stub.logLines()), std::vector<std::string>{"{\"stopped\":\"stop event\"}"});
}

TEST(SimStubFaultTest, PipeBusyForAWhileServesTheClientThatWaited) {
    SimStubRunner stub({true, false, false, {"--busy-pipe-for", "1000"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    expectPipeBusy(stub);
    // The wait succeeds once the busy time is over, and the client that waited is then served.
    EXPECT_TRUE(WaitNamedPipeA(stub.pipePath().c_str(), 10000));
    auto client = connectTo(stub);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(openRequest()));
    EXPECT_EQ(client->receive(308), openReply);
    EXPECT_EQ(untimed(stub.waitForLogLines(1)).front(), opened(1, "pipe"));
    client.reset();
    EXPECT_EQ(stub.stop(), 0u);
}

TEST(SimStubFaultTest, FloodFollowsTheOpenReplyInOrder) {
    struct Case {
        const char* flood;
        Bytes expected;  // every message of the flood, in order
    };
    const Bytes numbered = hexBytes("10000000 0B000000 00000000");
    // In "count:size", each message has a size field, the id 0x0B and a zero, then a number
    // counting from 1, as room allows. At size 4 only the size field remains, at 12 no number
    // fits, and at 20 the number is followed by four zero bytes.
    const Case cases[] = {
        {"3:16", numbered + u32(1) + numbered + u32(2) + numbered + u32(3)},
        {"2:4", hexBytes("04000000 04000000")},
        {"1:12", hexBytes("0C000000 0B000000 00000000")},
        {"2:20", hexBytes("14000000 0B000000 00000000 01000000 00000000 14000000 0B000000 00000000 02000000 00000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flood);
        SimStubRunner stub({true, false, false, {"--flood", c.flood}});
        ASSERT_TRUE(stub.ready()) << stub.output();
        auto client = connectTo(stub);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(openRequest()));
        EXPECT_EQ(client->receive(308 + c.expected.size()), openReply + c.expected);
        // The count is read as one digit before the colon, which holds for every case.
        const std::string count = std::string(c.flood).substr(0, 1);
        const std::string size = std::string(c.flood).substr(2);
        const auto lines = waitForConnectionLines(stub, 1, 4);
        ASSERT_EQ(lines.size(), 4u);
        // The flood is logged as one line of count and size, without its bytes.
        EXPECT_EQ(lines[3], "{\"connection\":1,\"sent\":\"flood\",\"messages\":" + count + ",\"size\":" + size + "}");
        client.reset();
        EXPECT_EQ(stub.stop(), 0u);
    }
}

TEST(SimStubLifetimeTest, TwoClientsAreServedEachOnItsOwn) {
    SimStubRunner stub({true, true, false, {}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    const Bytes open = openRequest();
    auto first = connectTo(stub, Transport::Pipe);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->send(Bytes(open.begin(), open.begin() + 100)));
    // Waiting for "opened" makes the pipe client connection 1 and the IPv4 client connection 2.
    ASSERT_EQ(untimed(stub.waitForLogLines(1)).size(), 1u);  // the first client is in before the second comes

    // The first client's unfinished request holds nobody up.
    auto second = connectTo(stub, Transport::IPv4);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->send(open + subscribeRequest(2, 0, "sim")));
    EXPECT_EQ(second->receive(308 + 24), openReply + eventMessage(0, 1));

    ASSERT_TRUE(first->send(Bytes(open.begin() + 100, open.end())));
    EXPECT_EQ(first->receive(308), openReply);
    first.reset();
    second.reset();
    // The wait is for ten lines: four for the first client and six for the second.
    untimed(stub.waitForLogLines(10));
    EXPECT_EQ(stub.stop(), 0u);

    const auto lines = untimed(stub.logLines());
    EXPECT_EQ(connectionLines(lines, 1),
              (std::vector<std::string>{opened(1, "pipe"), openLine(1), sent(1, "open reply", openReply),
                                        closed(1, "peer closed", 296)}));
    const auto secondLines = connectionLines(lines, 2);
    // The second client's six lines are opened, both requests, both answers and the close.
    ASSERT_EQ(secondLines.size(), 6u);
    EXPECT_EQ(secondLines[0], opened(2, "ipv4"));
    EXPECT_EQ(secondLines[5], closed(2, "peer closed", 296 + 276));
}

TEST(SimStubLifetimeTest, StopsOnItsOwnWithStatusZero) {
    struct Case {
        std::vector<std::string> arguments;
        int clients;
        const char* reason;
    };
    const Case cases[] = {
        {{"--max-clients", "2"}, 2, "max clients"},
        {{"--time-limit", "500"}, 0, "time limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        SimStubRunner stub({true, false, false, c.arguments});
        ASSERT_TRUE(stub.ready()) << stub.output();
        for (int i = 0; i < c.clients; ++i) {
            auto client = connectTo(stub);
            ASSERT_TRUE(client);
            ASSERT_TRUE(client->send(openRequest()));
            EXPECT_EQ(client->receive(308), openReply);
        }
        EXPECT_EQ(stub.waitForExit(10000), 0u);
        const auto lines = untimed(stub.logLines());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::string("{\"stopped\":\"") + c.reason + "\"}");
        // Each client adds four lines, and one "stopped" line ends the log: nine lines with two
        // clients, one with none.
        EXPECT_EQ(lines.size(), 4u * c.clients + 1);
    }
}

TEST(SimStubLifetimeTest, CtrlCStopsItWithStatusZero) {
    SimStubRunner stub({true, false, false, {}, true});
    ASSERT_TRUE(stub.ready()) << stub.output();
    auto client = connectTo(stub);
    ASSERT_TRUE(client);
    ASSERT_EQ(untimed(stub.waitForLogLines(1)).size(), 1u);
    // Ctrl-C goes to every process of a console: this one joins the stand-in's
    // and ignores the signal itself, for the rest of its run, since the signal
    // arrives on a thread of its own at a time of its own.
    FreeConsole();
    ASSERT_TRUE(AttachConsole(stub.processId()));
    // A null handler with TRUE makes this process ignore Ctrl-C, and process group 0 sends the
    // event to every process on the console.
    SetConsoleCtrlHandler(nullptr, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    FreeConsole();
    EXPECT_EQ(stub.waitForExit(10000), 0u);
    // The client's connection closes as "stopped" with 0 bytes, and the stop reason is
    // "interrupted".
    EXPECT_EQ(untimed(stub.logLines()),
              (std::vector<std::string>{opened(1, "pipe"), closed(1, "stopped", 0), "{\"stopped\":\"interrupted\"}"}));
}

// The option table, its help and every usage error are tested natively
// (tests/native/sim_stub_options_test.cpp); here the program itself prints
// the table's help and answers a wrong command line with status 2.
TEST(SimStubLifetimeTest, HelpAndAWrongCommandLineReachTheConsole) {
    std::string help;
    for (const char c : helpText()) {
        help += c == '\n' ? "\r\n" : std::string(1, c);  // the console's text mode
    }
    const ProcessRun helped = runProcess(SimStubRunner::program(), {"--help"}, 20000);
    ASSERT_TRUE(helped.finished);
    EXPECT_EQ(helped.exitCode, 0u);
    EXPECT_EQ(helped.output, help);

    // 65536 is one past the largest port, so the program refuses the command line with status 2.
    const ProcessRun wrong = runProcess(SimStubRunner::program(), {"--ipv4", "65536"}, 20000);
    ASSERT_TRUE(wrong.finished);
    EXPECT_EQ(wrong.exitCode, 2u);
    EXPECT_EQ(wrong.output,
              "sim-stub: --ipv4 65536: expected a number from 0 to 65535\r\nsim-stub --help lists the options.\r\n");
}

TEST(SimStubLifetimeTest, APipeNameInUseIsAStartFailure) {
    SimStubRunner first;
    ASSERT_TRUE(first.ready()) << first.output();
    const ProcessRun second =
        runProcess(SimStubRunner::program(), {"--pipe-name", first.pipeName(), "--time-limit", "5000"}, 20000);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 1u);
    // rfind at position 0 tests that the output starts with the message.
    EXPECT_EQ(second.output.rfind("sim-stub: cannot create the pipe " + first.pipePath(), 0), 0u) << second.output;
}

// The values where the simulator publishes its ports, or nothing.
std::optional<std::string> publishedPort(const char* value) {
    char text[32];
    DWORD size = sizeof text;
    // A value that is missing, not a string, or too long for the 32-byte buffer gives nothing.
    if (RegGetValueA(HKEY_CURRENT_USER, "SOFTWARE\\LockheedMartin\\Prepar3D", value, RRF_RT_REG_SZ, nullptr, text,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::string(text);
}

TEST(SimStubRegistryTest, PublishedPortsAreTheListeningOnesAndGoWithTheStandIn) {
    const bool ipv6 = ipv6LoopbackAvailable();
    if (!ipv6) {
        std::printf("this machine has no IPv6 loopback address: only the IPv4 port is published\n");
    }
    // Deleting both values first keeps a value left from an earlier run from passing the checks
    // below. If the key cannot be opened for writing, nothing is deleted.
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\LockheedMartin\\Prepar3D", 0, KEY_SET_VALUE, &opened) ==
        ERROR_SUCCESS) {
        const UniqueRegistryKey key(opened);
        RegDeleteValueA(key.get(), "SimConnect_Port_IPv4");
        RegDeleteValueA(key.get(), "SimConnect_Port_IPv6");
    }
    {
        SimStubRunner stub({false, true, ipv6, {"--publish-ports"}});
        ASSERT_TRUE(stub.ready()) << stub.output();
        ASSERT_TRUE(stub.ipv4Port());
        const auto ipv4 = publishedPort("SimConnect_Port_IPv4");
        ASSERT_EQ(ipv4, std::to_string(*stub.ipv4Port()));
        if (ipv6) {
            ASSERT_TRUE(stub.ipv6Port());
            EXPECT_EQ(publishedPort("SimConnect_Port_IPv6"), std::to_string(*stub.ipv6Port()));
        }
        // A client that takes the port from the registry reaches the stand-in.
        auto client = rawClient(dialLoopback(AF_INET, static_cast<std::uint16_t>(std::stoul(*ipv4))));
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(openRequest()));
        EXPECT_EQ(client->receive(308), openReply);
        client.reset();
        EXPECT_EQ(stub.stop(), 0u);
    }
    EXPECT_EQ(publishedPort("SimConnect_Port_IPv4"), std::nullopt);
    EXPECT_EQ(publishedPort("SimConnect_Port_IPv6"), std::nullopt);
}

}  // namespace
