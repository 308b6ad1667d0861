#include "process.h"
#include "test_thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Two writers, each with a handle of its own, append to one trace at once, as
// the program and the client library's DLL do: every line of both arrives
// whole, and each writer's lines in their order.
TEST(TraceAppendTest, WritersWithHandlesOfTheirOwnLoseNoLine) {
    constexpr int perWriter = 1500;
    const std::string file = testProgramFolder() + "trace-append.txt";
    DeleteFileA(file.c_str());
    ASSERT_TRUE(SetEnvironmentVariableA("TARVIK_TRACE", file.c_str()));
    const std::string writer = testProgramFolder() + "trace_writer.exe";
    ProcessRun runs[2];
    {
        // Each run ends by its own time limit at the latest.
        TestThread first("the first writer", [&] { runs[0] = runProcess(writer, {"a", std::to_string(perWriter)}); });
        TestThread second("the second writer", [&] { runs[1] = runProcess(writer, {"b", std::to_string(perWriter)}); });
        EXPECT_TRUE(first.finish(90000));
        EXPECT_TRUE(second.finish(90000));
    }
    SetEnvironmentVariableA("TARVIK_TRACE", nullptr);
    for (const ProcessRun& run : runs) {
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0u) << run.output;
    }

    std::ifstream in(file, std::ios::binary);
    std::map<std::string, int> next{{"a", 0}, {"b", 0}};
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::istringstream fields(line);
        unsigned milliseconds = 0;
        std::string ms, word, name, lineWord, rest;
        int number = -1;
        fields >> milliseconds >> ms >> word >> name >> lineWord >> number;
        ASSERT_TRUE(ms == "ms" && word == "writer" && next.count(name) && lineWord == "line" && !line.empty() &&
                    line.back() == '\r')
            << "a broken line: " << line;
        ASSERT_EQ(number, next[name]) << "writer " << name << " lost a line";
        ++next[name];
    }
    EXPECT_EQ(next["a"], perWriter);
    EXPECT_EQ(next["b"], perWriter);
    EXPECT_EQ(lines, 2 * perWriter);
}

}  // namespace
