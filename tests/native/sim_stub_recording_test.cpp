// The recording a replay answers from, read from log text: what it makes of
// a log the stand-in wrote, and the first line it cannot read, by number.
#include "../wire_bytes.h"
#include "recording.h"

#include <gtest/gtest.h>

namespace {

// A log is one JSON object per line, ended here by LF alone.
std::string line(const std::string& members) {
    return "{" + members + "}\n";
}

// The requests and messages come from the shared wire helpers. Here they matter only as whole byte
// strings that must come back unchanged after the round trip through hex.
const Bytes open = openRequest();
const Bytes subscribe = subscribeRequest(2, 0, "sim");
const Bytes reply = message(308, 2);
const Bytes event = message(24, 4, 0x11);
const Bytes quit = message(12, 3);

// The request name "x" and size 1 are placeholders that none of the expected results depend on;
// the bytes go in as hex.
std::string requestLine(std::uint64_t ms, int connection, const Bytes& request) {
    return line("\"ms\":" + std::to_string(ms) + ",\"connection\":" + std::to_string(connection) +
                ",\"request\":\"x\",\"size\":1,\"hex\":\"" + hexOf(request) + "\"");
}

// group is raw text spliced in before "hex", such as ",\"read\":1". Sent lines that share a read
// number form one burst, and a line without one forms a burst of its own.
std::string sentLine(std::uint64_t ms, int connection, const Bytes& sent, const std::string& group = "") {
    return line("\"ms\":" + std::to_string(ms) + ",\"connection\":" + std::to_string(connection) + ",\"sent\":\"x\"" +
                group + ",\"hex\":\"" + hexOf(sent) + "\"");
}

TEST(SimStubRecordingTest, ConnectionsExchangesAndBurstsComeOutOfTheLog) {
    // Connection 1 opens at 10, asks at 20 and is answered at 25, a delay of 5. Its subscribe
    // comes at 40, so bursts follow at 45, 50 and 52, each timed from that request and not from
    // the burst before. Connection 2 is sent quit at 15, before its first request, which makes an
    // opening burst 4 after its open at 11. The CRLF shows that a CR before the LF is accepted at
    // the end of a line.
    const std::string log = line(R"("ms":0,"listening":{"pipe":"\\\\.\\pipe\\x"})") +
                            line(R"("ms":10,"connection":1,"opened":"pipe")") +
                            line(R"("ms":11,"connection":2,"opened":"ipv4")") +
                            sentLine(15, 2, quit) +  // before any request of its connection
                            requestLine(20, 1, open) + sentLine(25, 1, reply, ",\"read\":1") +
                            requestLine(30, 2, subscribe) + requestLine(40, 1, subscribe) +
                            // Two messages of one read go in one burst, a third of another read
                            // in its own; the stand-in's own answers, with neither, one a burst.
                            sentLine(45, 1, event, ",\"read\":2") + sentLine(45, 1, event, ",\"read\":2") +
                            sentLine(50, 1, quit, ",\"read\":3") + sentLine(52, 1, event) + sentLine(52, 1, event) +
                            "{\"ms\":60,\"connection\":1,\"closed\":\"peer closed\",\"received\":572}\r\n" +
                            line(R"("ms":61,"stopped":"stop event")");
    const Result<Recording> read = Recording::parse(log);
    ASSERT_TRUE(read) << read.failure().message;

    // Nothing was sent on connection 1 before its first request, so it has no opening.
    const RecordedConnection& first = read->forClient(1);
    EXPECT_TRUE(first.opening.empty());
    ASSERT_EQ(first.exchanges.size(), 2u);
    EXPECT_EQ(first.exchanges[0].request, open);
    ASSERT_EQ(first.exchanges[0].answers.size(), 1u);
    EXPECT_EQ(first.exchanges[0].answers[0].delayMilliseconds, 5u);
    EXPECT_EQ(first.exchanges[0].answers[0].messages, std::vector<Bytes>{reply});
    EXPECT_EQ(first.exchanges[1].request, subscribe);
    const std::vector<Burst>& bursts = first.exchanges[1].answers;
    // The two events of read 2 make one burst, and quit of read 3 makes another. The two events
    // without a read make two bursts of their own, both 52 − 40 = 12.
    ASSERT_EQ(bursts.size(), 4u);
    EXPECT_EQ(bursts[0].delayMilliseconds, 5u);
    EXPECT_EQ(bursts[0].messages, (std::vector<Bytes>{event, event}));
    EXPECT_EQ(bursts[1].delayMilliseconds, 10u);
    EXPECT_EQ(bursts[1].messages, std::vector<Bytes>{quit});
    EXPECT_EQ(bursts[2].delayMilliseconds, 12u);
    EXPECT_EQ(bursts[3].delayMilliseconds, 12u);

    // Connection 2's subscribe at 30 is never answered, so its one exchange has no bursts.
    const RecordedConnection& second = read->forClient(2);
    ASSERT_EQ(second.opening.size(), 1u);
    EXPECT_EQ(second.opening[0].delayMilliseconds, 4u);  // after its first line
    EXPECT_EQ(second.opening[0].messages, std::vector<Bytes>{quit});
    ASSERT_EQ(second.exchanges.size(), 1u);
    EXPECT_TRUE(second.exchanges[0].answers.empty());
    // Later clients get the last connection again.
    EXPECT_EQ(&read->forClient(3), &second);
}

// The longest delay the stand-in can wait is kept whole, after the
// connection's first line and after a request; one more is refused (below).
TEST(SimStubRecordingTest, TheLongestDelayItCanWaitIsKept) {
    const std::uint64_t opened = 1;
    // quit is sent exactly the longest delay after the open, and the request comes 7 ms after
    // that. The reply then comes the longest delay after the request, so it is
    // longestDelayMilliseconds + 7 after quit. It is still accepted, which shows that the delay
    // restarts at the request.
    const std::uint64_t asked = opened + longestDelayMilliseconds + 7;
    const std::string log = line(R"("ms":0,"listening":{"pipe":"\\\\.\\pipe\\x"})") +
                            line(R"("ms":1,"connection":1,"opened":"pipe")") +
                            sentLine(opened + longestDelayMilliseconds, 1, quit) + requestLine(asked, 1, open) +
                            sentLine(asked + longestDelayMilliseconds, 1, reply, ",\"read\":1");
    const Result<Recording> read = Recording::parse(log);
    ASSERT_TRUE(read) << read.failure().message;
    const RecordedConnection& recorded = read->forClient(1);
    ASSERT_EQ(recorded.opening.size(), 1u);
    EXPECT_EQ(recorded.opening[0].delayMilliseconds, longestDelayMilliseconds);
    EXPECT_EQ(recorded.opening[0].messages, std::vector<Bytes>{quit});
    ASSERT_EQ(recorded.exchanges.size(), 1u);
    ASSERT_EQ(recorded.exchanges[0].answers.size(), 1u);
    EXPECT_EQ(recorded.exchanges[0].answers[0].delayMilliseconds, longestDelayMilliseconds);
    EXPECT_EQ(recorded.exchanges[0].answers[0].messages, std::vector<Bytes>{reply});
}

TEST(SimStubRecordingTest, TheFirstLineItCannotReadIsNamedByNumber) {
    const std::string good =
        line(R"("ms":0,"listening":{"pipe":"\\\\.\\pipe\\x"})") + line(R"("ms":1,"connection":1,"opened":"pipe")");
    const struct {
        std::string log;
        const char* says;
    } cases[] = {
        {good + "not a line of the stand-in\n", "line 3: expected an object at column 1"},
        {good + "\n" + good, "line 3: expected an object at column 1"},
        {"\r\n" + good, "line 1: expected an object at column 1"},
        // A CR ends no line: the count goes by LF.
        {"{\"ms\":0}\r{\"ms\":1}\n", "line 1: more after the object's end, at column 9"},
        {good + line(R"("connection":1,"closed":"peer closed")"), "line 3: no \"ms\" (milliseconds since the start)"},
        {good + line(R"("ms":"2","connection":1)"), "line 3: no \"ms\" (milliseconds since the start)"},
        {good + line(R"("ms":-2,"connection":1)"), "line 3: no \"ms\" (milliseconds since the start)"},
        {good + line(R"("ms":1.5,"connection":1)"), "line 3: no \"ms\" (milliseconds since the start)"},
        {good + line(R"("ms":18446744073709551616,"connection":1)"),
         "line 3: no \"ms\" (milliseconds since the start)"},
        {good + line(R"("ms":18446744073709551615,"connection":"1")"), "line 3: \"connection\" is not a number"},
        {good + line(R"("ms":2,"connection":{})"), "line 3: \"connection\" is not a number"},
        {good + line(R"("ms":2,"connection":1,"request":"open","hex":"28010000")"),
         "line 3: \"hex\" does not hold one whole request"},
        {good + line(R"("ms":2,"connection":1,"request":"open")"), "line 3: \"hex\" does not hold one whole request"},
        {good + line(R"("ms":2,"connection":1,"request":"open","hex":"1000000000000000000000000000000X")"),
         "line 3: \"hex\" does not hold one whole request"},
        {good + line(R"("ms":2,"connection":1,"request":"open","hex":"0F0000000000000000000000000000")"),
         "line 3: \"hex\" does not hold one whole request"},
        {good + line(R"("ms":2,"connection":1,"request":"open","hex":"110000000000000000000000000000000000")"),
         "line 3: \"hex\" does not hold one whole request"},
        {good + line(R"("ms":2,"connection":1,"sent":"quit","hex":"0C0000000B00000003")"),
         "line 3: \"hex\" does not hold one whole message"},
        {good + line(R"("ms":2,"connection":1,"sent":"quit","hex":"030000")"),
         "line 3: \"hex\" does not hold one whole message"},
        {good + line(R"("ms":2,"connection":1,"sent":"quit","hex":12)"),
         "line 3: \"hex\" does not hold one whole message"},
        {line(R"("ms":2,"connection":1,"sent":"flood","messages":3,"size":16)") + good,
         "line 1: a flood is logged without its bytes and cannot be replayed"},
        {good + good + good + line(R"("ms":2,"connection":1,"opened":"pipe")") + "{\"ms\":3,",
         "line 8: expected a text in quotes at column 9"},
        {line(R"("ms":0,"stopped":"stop event")"), "it holds no connection"},
        {"", "it holds no connection"},
        // A delay the stand-in could not wait for in one go, after the
        // connection's first line or after a request.
        {good + line(R"("ms":2147483649,"connection":1,"sent":"quit","hex":"0C0000000B00000003000000")"),
         "line 3: a delay of 2147483648 ms, longer than the stand-in can wait (2147483647 ms, about 24 days)"},
        {good + requestLine(5, 1, open) + sentLine(5 + 0x100000005, 1, quit),
         "line 4: a delay of 4294967301 ms, longer than the stand-in can wait (2147483647 ms, about 24 days)"},
        {good + requestLine(5, 1, open) + sentLine(6, 1, quit, ",\"read\":1") +
             sentLine(18446744073709551615u, 1, quit, ",\"read\":2"),
         "line 5: a delay of 18446744073709551610 ms, longer than the stand-in can wait (2147483647 ms, about 24 "
         "days)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const Result<Recording> read = Recording::parse(c.log);
        // ASSERT_FALSE ends the test before failure() could be read from a success.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.failure().message, c.says);
    }
}

TEST(SimStubRecordingTest, AFileThatCannotBeOpenedSaysSo) {
    // A file that cannot be opened gives a message with no line number, as no line was read.
    const Result<Recording> read = Recording::read("/nonexistent/sim-stub.log");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.failure().message, "cannot open it");
}

}  // namespace
