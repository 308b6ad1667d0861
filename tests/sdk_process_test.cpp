// The shipped tarvik-sdk program, run as a process under the loader, with a
// scripted SimConnect.dll found through its manifest's assembly dependency.
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The exact log line for the open call; most tests compare the log against it, so any change to
// the program's open arguments must be made here too.
const std::string openCall = "Open(slot=set name=\"Tarvik\" window=0 message=0 event=0 index=0)";
// The tests expect this as the last logged call whenever the open succeeded.
const std::string closeCall = "Close(handle=ok)";

// The scripted library is steered only through environment variables set in this process, so SetUp
// clears those an earlier test may have set, and each test logs to its own file named after it.
class SdkProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testProgramFolder() + "sdk-double\\";
        log = folder + "calls-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        // A leftover log would make calls() report stale lines; a failed delete because no file
        // exists is ignored.
        DeleteFileA(log.c_str());
        SetEnvironmentVariableA("DOUBLE_LOG", log.c_str());
        // Passing null removes the variable, so no value carries over from a previous test.
        SetEnvironmentVariableA("DOUBLE_OPEN_RESULT", nullptr);
        SetEnvironmentVariableA("DOUBLE_SUBSCRIBE_RESULT", nullptr);
        SetEnvironmentVariableA("DOUBLE_MESSAGES", nullptr);
    }

    // Deletes the log again before each run, so tests looping over several argument sets see only
    // the latest run's calls.
    ProcessRun run(const std::vector<std::string>& arguments) {
        DeleteFileA(log.c_str());
        return runProcess(folder + "tarvik-sdk.exe", arguments);
    }

    // A missing log gives an empty list, because a stream that failed to open yields no lines.
    std::vector<std::string> calls() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string folder;
    std::string log;
};

// Both no arguments and three arguments must leave the log empty, meaning not even the open was
// logged.
TEST_F(SdkProcessTest, WrongArgumentCountsExitZeroWithoutConnecting) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"SimRunning", "a", "b"}}) {
        const ProcessRun result = run(arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u);
        EXPECT_EQ(result.output, "");
        EXPECT_TRUE(calls().empty());
    }
}

// Only the open is logged: no close follows an open that failed.
TEST_F(SdkProcessTest, FailingOpenExitsZeroSilently) {
    SetEnvironmentVariableA("DOUBLE_OPEN_RESULT", "0x80004005");
    const ProcessRun result = run({"SimRunning"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(calls(), std::vector<std::string>{openCall});
}

// The exit code must match each case's status, and the case's message string is printed on a
// mismatch to name it; every case logs the same four calls.
TEST_F(SdkProcessTest, SimRunningExitStatusFollowsTheAnswer) {
    struct Case {
        const char* messages;
        DWORD status;
    };
    // An Event (id 4) for client event 0, with its data last; a Quit (id 3).
    for (const Case& c :
         {Case{"180000000400000004000000000000000000000001000000", 2},
          Case{"180000000400000004000000000000000000000000000000", 1},
          Case{"1800000004000000040000000000000000000000FFFFFFFF", 0}, Case{"0C0000000400000003000000", 1}}) {
        SetEnvironmentVariableA("DOUBLE_MESSAGES", c.messages);
        const ProcessRun result = run({"SimRunning"});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.status) << c.messages;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(calls(), (std::vector<std::string>{openCall, "Subscribe(handle=ok eventId=0 name=\"sim\")",
                                                     "CallDispatch(handle=ok callback=set context=0)", closeCall}));
    }
}

// Open, subscribe, one dispatch and close make four lines, so more than four shows that dispatch
// was called repeatedly until the program gave up.
TEST_F(SdkProcessTest, SimRunningWithoutAnswerWaitsTwoSecondsForStatusOne) {
    const ProcessRun result = run({"SimRunning"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_GE(result.seconds, 2.0);
    EXPECT_GT(calls().size(), 4u);
}

// The run lasting at least 3 s matches seconds=3. Length 39 counts the terminator: "Loading flight
// " (15) + the 19-character path + " ..." (4) + 1.
TEST_F(SdkProcessTest, LoadFlightShowsTextThenLoads) {
    const ProcessRun result = run({"LoadFlight", "C:\\Flights\\a b.fxml"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
    EXPECT_GE(result.seconds, 3.0);
    EXPECT_EQ(calls(), (std::vector<std::string>{openCall,
                                                 "Text(handle=ok type=0x101 seconds=3 eventId=0 length=39 "
                                                 "text=\"Loading flight C:\\Flights\\a b.fxml ...\\0\")",
                                                 "FlightLoad(handle=ok path=\"C:\\Flights\\a b.fxml\")", closeCall}));
}

// Here the load comes before the text. Length 28 is "Flightplan " (11) + "route.pln" (9) + "
// loaded" (7) + 1 for the terminator.
TEST_F(SdkProcessTest, LoadFlightPlanLoadsThenShowsText) {
    const ProcessRun result = run({"LoadFlightPlan", "route.pln"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, "");
    EXPECT_GE(result.seconds, 5.0);
    EXPECT_EQ(calls(), (std::vector<std::string>{openCall, "FlightPlanLoad(handle=ok path=\"route.pln\")",
                                                 "Text(handle=ok type=0x101 seconds=5 eventId=0 length=28 "
                                                 "text=\"Flightplan route.pln loaded\\0\")",
                                                 closeCall}));
}

// Command words are matched with letter case, and a load word without its path only connects and
// closes.
TEST_F(SdkProcessTest, UnknownWordAndMissingPathOnlyConnect) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"simrunning"}, {"LoadFlight"}, {"LoadFlightPlan"}}) {
        const ProcessRun result = run(arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u) << arguments[0];
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(calls(), (std::vector<std::string>{openCall, closeCall})) << arguments[0];
    }
}

}  // namespace
