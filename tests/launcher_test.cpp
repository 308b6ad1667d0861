// The launcher's commands against the scripted double of the client
// operations, with a fake clock so that no test sleeps for real.
#include "launcher.h"

#include "doubles/scripted_simconnect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// now is a millisecond count in 32 bits and can wrap; sleeps lists each requested sleep, and
// announcements counts calls of the platform's third function.
struct FakeClock {
    std::uint32_t now = 0;
    std::vector<std::uint32_t> sleeps;
    int announcements = 0;
};

FakeClock fakeClock;

// Time moves only when the launcher sleeps or a script hook changes now, so a wait shows up as its
// exact list of sleeps.
const LauncherPlatform fakePlatform{
    [] { return fakeClock.now; },
    [](std::uint32_t milliseconds) {
        fakeClock.sleeps.push_back(milliseconds);
        fakeClock.now += milliseconds;
    },
    [] { ++fakeClock.announcements; },
};

// Six 4-byte fields with the size first. A size below 24 cuts the copy, so size 20 drops
// eventData; size 40 adds 16 zero bytes at the end.
Bytes eventMessage(std::uint32_t eventId, std::uint32_t eventData, std::uint32_t size = 24) {
    Bytes message(size, 0);
    const std::uint32_t fields[] = {size, 4, 4, 0, eventId, eventData};
    std::memcpy(message.data(), fields, std::min<std::size_t>(size, sizeof fields));
    return message;
}

// Twelve bytes: size, 4 and the id in the third field.
Bytes headerOnly(std::uint32_t id) {
    Bytes message(12, 0);
    const std::uint32_t fields[] = {12, 4, id};
    std::memcpy(message.data(), fields, sizeof fields);
    return message;
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeClock = FakeClock{};
        resetSimConnectDouble(script);
    }

    // Resets the script again so that calls() holds only this run's calls; the clock carries over
    // between runs unless a test resets it. The program name goes first, argv ends with a null,
    // and argc leaves that null out.
    int run(std::vector<std::string> arguments) {
        resetSimConnectDouble(script);
        arguments.insert(arguments.begin(), "tarvik.exe");
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        return runLauncher(static_cast<int>(arguments.size()), argv.data(), fakePlatform);
    }

    static std::vector<std::string> calls() { return simConnectCalls(); }

    static std::size_t dispatchCalls() {
        std::size_t count = 0;
        for (const auto& call : simConnectCalls()) {
            // rfind with position 0 succeeds only when the call starts with "CallDispatch(".
            count += call.rfind("CallDispatch(", 0) == 0;
        }
        return count;
    }

    SimConnectScript script;
};

const std::string openCall = "Open(slot=set name=\"Tarvik\" window=0 message=0 event=0 index=0)";
const std::string closeCall = "Close(handle=ok)";
const std::string subscribeCall = "Subscribe(handle=ok eventId=0 name=\"sim\")";
const std::string dispatchCall = "CallDispatch(handle=ok callback=set context=0)";

// Zero, three and four arguments after the program name: each returns 0 without any client call or
// announcement.
TEST_F(LauncherTest, WrongArgumentCountsDoNothing) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{}, {"LoadFlight", "a.flt", "extra"}, {"SimRunning", "x", "y", "z"}}) {
        EXPECT_EQ(run(arguments), 0);
        EXPECT_TRUE(calls().empty()) << arguments.size() << " arguments";
        EXPECT_EQ(fakeClock.announcements, 0);
    }
}

TEST_F(LauncherTest, FailedOpenEndsSilentlyWithoutClose) {
    script.openResult = ResultFailure;
    for (const auto& command : {"SimRunning", "LoadFlight", "LoadFlightPlan", "Other"}) {
        EXPECT_EQ(run({command, "C:\\a.flt"}), 0) << command;
        // When the open fails, no command closes anything, whatever its word.
        EXPECT_EQ(calls(), std::vector<std::string>{openCall}) << command;
    }
    EXPECT_EQ(fakeClock.announcements, 0);
    EXPECT_TRUE(fakeClock.sleeps.empty());
}

TEST_F(LauncherTest, LoadFlightShowsTextWaitsThenLoads) {
    const std::string path = "C:\\Flights\\My Flight.fxml";
    EXPECT_EQ(run({"LoadFlight", path}), 1);
    // 20 = "Loading flight " + " ..." + the terminator.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           openCall,
                           "Text(handle=ok type=0x101 seconds=3 eventId=0 length=" + std::to_string(path.size() + 20) +
                               " text=\"Loading flight C:\\Flights\\My Flight.fxml ...\\0\")",
                           "FlightLoad(handle=ok path=\"" + path + "\")",
                           closeCall,
                       }));
    // One 3000 ms wait, between the text and the load.
    EXPECT_EQ(fakeClock.sleeps, std::vector<std::uint32_t>{3000});
    EXPECT_EQ(fakeClock.announcements, 1);
}

TEST_F(LauncherTest, LoadFlightPlanLoadsBeforeItsText) {
    EXPECT_EQ(run({"LoadFlightPlan", "plan.pln"}), 1);
    // 19 = "Flightplan " + " loaded" + the terminator.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           openCall,
                           "FlightPlanLoad(handle=ok path=\"plan.pln\")",
                           "Text(handle=ok type=0x101 seconds=5 eventId=0 length=" + std::to_string(8 + 19) +
                               " "
                               "text=\"Flightplan plan.pln loaded\\0\")",
                           closeCall,
                       }));
    // The plan's 5000 ms wait comes after its text.
    EXPECT_EQ(fakeClock.sleeps, std::vector<std::uint32_t>{5000});
}

TEST_F(LauncherTest, LoadFlightWithEmptyPathKeepsBothSpaces) {
    EXPECT_EQ(run({"LoadFlight", ""}), 1);
    // An empty path leaves only the fixed 20 characters.
    EXPECT_EQ(calls().at(1),
              "Text(handle=ok type=0x101 seconds=3 eventId=0 length=20 "
              "text=\"Loading flight  ...\\0\")");
    EXPECT_EQ(calls().at(2), "FlightLoad(handle=ok path=\"\")");
}

TEST_F(LauncherTest, LoadCommandWithoutPathOnlyOpensAndCloses) {
    for (const auto& command : {"LoadFlight", "LoadFlightPlan"}) {
        EXPECT_EQ(run({command}), 0) << command;
        // A load word with no path still opens and closes, returns 0 and never sleeps.
        EXPECT_EQ(calls(), (std::vector<std::string>{openCall, closeCall})) << command;
    }
    EXPECT_TRUE(fakeClock.sleeps.empty());
}

TEST_F(LauncherTest, CommandWordsAreComparedExactly) {
    for (const auto& word : {"simrunning", "SimRunning ", "LoadFlightX", "loadflight", "LoadFlightPlan2", "", "Load"}) {
        // Each near-miss word returns 0 with only an open and a close.
        EXPECT_EQ(run({word, "a.flt"}), 0) << word;
        EXPECT_EQ(calls(), (std::vector<std::string>{openCall, closeCall})) << word;
    }
}

TEST_F(LauncherTest, SimRunningStatusComesFromTheLastSimEvent) {
    struct Case {
        const char* name;
        std::vector<Bytes> messages;
        int status;
    };
    // The status is the last sim event's data plus 1 in 32 bits: 1 gives 2, 6 gives 7, and
    // 0xFFFFFFFF wraps to 0. A 20-byte event is too short to count, so that case stays at 1.
    const std::vector<Case> cases{
        {"running", {eventMessage(0, 1)}, 2},
        {"not running", {eventMessage(0, 0)}, 1},
        {"all bits set wraps", {eventMessage(0, 0xFFFFFFFF)}, 0},
        {"last event decides", {eventMessage(0, 1), eventMessage(0, 6)}, 7},
        {"quit keeps the status", {eventMessage(0, 4), headerOnly(3)}, 5},
        {"quit alone", {headerOnly(3)}, 1},
        {"other event ids ignored", {eventMessage(7, 9), eventMessage(0, 1)}, 2},
        {"short event ignored", {eventMessage(0, 5, 20), headerOnly(3)}, 1},
        {"longer event read", {eventMessage(0, 1, 40)}, 2},
    };
    for (const auto& c : cases) {
        script.dispatchBatches = {c.messages};
        EXPECT_EQ(run({"SimRunning"}), c.status) << c.name;
        EXPECT_EQ(calls(), (std::vector<std::string>{openCall, subscribeCall, dispatchCall, closeCall})) << c.name;
    }
}

TEST_F(LauncherTest, SimRunningIgnoresItsPath) {
    script.dispatchBatches = {{eventMessage(0, 1)}};
    EXPECT_EQ(run({"SimRunning", "C:\\whatever.flt"}), 2);
    EXPECT_EQ(calls().size(), 4u);
}

TEST_F(LauncherTest, SimRunningWaitsTwoSecondsByTickCount) {
    // From 0xFFFFFF00, now wraps after 256 ms, and the wait must still come to 2000 dispatches
    // with a 1 ms sleep after each.
    for (const std::uint32_t start : {0u, 0xFFFFFF00u}) {  // the second wraps mid-wait
        fakeClock = FakeClock{};
        fakeClock.now = start;
        script.dispatchBatches = {{headerOnly(2)}, {headerOnly(99)}};  // nothing that ends it
        EXPECT_EQ(run({"SimRunning"}), 1) << start;
        EXPECT_EQ(dispatchCalls(), 2000u) << start;
        ASSERT_EQ(fakeClock.sleeps.size(), 2000u);
        EXPECT_EQ(fakeClock.sleeps.front(), 1u);
        const auto made = calls();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.back(), closeCall);
    }
}

TEST_F(LauncherTest, SimRunningAlwaysDispatchesOnce) {
    // A dispatch call that itself outlasts the budget still completes, once.
    script.afterDispatch = [] { fakeClock.now += 5000; };
    script.dispatchBatches = {{eventMessage(0, 1)}};
    EXPECT_EQ(run({"SimRunning"}), 2);
    script.dispatchBatches = {};
    EXPECT_EQ(run({"SimRunning"}), 1);
    EXPECT_EQ(dispatchCalls(), 1u);
}

TEST_F(LauncherTest, SimRunningStopsAtTheFirstDispatchThatAnswers) {
    // The third batch answers, so the fourth is never asked for.
    script.dispatchBatches = {{}, {}, {eventMessage(0, 1)}, {eventMessage(0, 3)}};
    EXPECT_EQ(run({"SimRunning"}), 2);
    EXPECT_EQ(dispatchCalls(), 3u);
}

TEST_F(LauncherTest, FailedSubscriptionGivesZeroAndStillCloses) {
    script.subscribeResult = ResultFailure;
    script.dispatchBatches = {{eventMessage(0, 1)}};
    // A failed subscription means no dispatch and status 0, but the connection is still closed.
    EXPECT_EQ(run({"SimRunning"}), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{openCall, subscribeCall, closeCall}));
}

}  // namespace
