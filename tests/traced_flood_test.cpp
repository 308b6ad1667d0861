// The trace under a flood: a connection's first messages a line each, the
// rest counted in a line now and then and at the close, so that what a
// traced run writes does not grow with what the simulator sends.
#include "deadline.h"
#include "open_connection.h"
#include "process.h"
#include "sim_stub_runner.h"
#include "wire_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

void CALLBACK countMessages(MessageHeader*, DWORD, void* context) {
    ++*static_cast<std::uint64_t*>(context);
}

TEST(TracedFloodTest, MessagesPastTheFirstAreCountedNotTracedOneByOne) {
    constexpr std::uint64_t flood = 20000;
    const std::string path = testProgramFolder() + "traced-flood.txt";
    DeleteFileA(path.c_str());
    // Read on the library's first trace, so set before anything of it runs.
    ASSERT_TRUE(SetEnvironmentVariableA("TARVIK_TRACE", path.c_str()));
    SimStubRunner stub({true, false, false, {"--flood", std::to_string(flood) + ":16"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    TestConnection connection = TestConnection::greeting(0, ".", stub.pipeName());
    ASSERT_TRUE(connection);
    const std::uint64_t expected = flood + 1;  // the open reply first
    std::uint64_t dispatched = 0;
    EXPECT_TRUE(waitUntil(
        "the whole flood to be dispatched",
        [&] {
            SimConnect_CallDispatch(connection.handle(), countMessages, &dispatched);
            return dispatched == expected;
        },
        60000));
    EXPECT_EQ(connection.close(), ResultSuccess);
    SetEnvironmentVariableA("TARVIK_TRACE", nullptr);

    // What each count line said, in order: messages and their bytes.
    using Told = std::pair<std::uint64_t, std::uint64_t>;
    std::vector<Told> countLines;
    std::uint64_t oneByOne = 0, counted = 0, lines = 0;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line); ++lines) {
        unsigned long long messages = 0, bytes = 0;
        oneByOne += line.find("message from the link") != std::string::npos;
        const std::size_t at = line.find(" ms  ");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at + 5, "%llu more messages, %llu bytes, not traced one by one", &messages,
                        &bytes) == 2) {
            countLines.emplace_back(messages, bytes);
            counted += messages;
        }
    }
    EXPECT_EQ(oneByOne, MessageTrace::inFull);
    EXPECT_EQ(oneByOne + counted, expected) << "every message is told, one way or the other";
    // Past the first messages, a line for every 4096 of the counted ones,
    // and the last for what was left at the close; the open reply was the
    // first, traced in full, so every counted message has 16 bytes.
    std::vector<Told> told;
    for (std::uint64_t left = expected - MessageTrace::inFull; left > 0;) {
        const std::uint64_t now = std::min(left, MessageTrace::summaryEvery);
        told.emplace_back(now, now * 16);
        left -= now;
    }
    EXPECT_EQ(countLines, told);
    EXPECT_LT(lines, 200u) << "the trace grows with the flood";
}

}  // namespace
