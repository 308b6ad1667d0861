// How long a front end may have to wait for tarvik-native: every case of the
// table of longest runs in docs/frontends.md, played by the stand-in, ends
// within the time the table gives it, with the status it gives. Each run is
// also held to the waits it must go through, so that a case that did not
// play what it claims fails too. The bounds carry a wide margin for Wine on
// a loaded machine: these tests guard against hangs and against new waits,
// they measure nothing. scripts/timings.sh runs them one at a time to write
// the measured figures into the guide.
#include "listeners.h"
#include "process.h"
#include "sim_stub_runner.h"
#include "test_thread.h"
#include "traced_span.h"
#include "user_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// One row and command of the table. The stand-in, when there is one, listens
// on a pipe of the test's own that the program's configuration names.
struct RunCase {
    std::string name;  // "case/command", as the timing script reports it
    const char* command;
    std::vector<std::string> stubArguments;
    DWORD status;
    double least;    // seconds of waits the run cannot avoid
    double longest;  // the table's bound, in seconds
};

// The program's own waits, in seconds. The close pauses 100 ms, and each
// failed attempt of the chain costs one close.
constexpr double closePause = 0.1;
constexpr double noSimulator = 4 * closePause;
constexpr double busyBudget = 5.0;
// A command's run once connected, its close included: SimRunning's longest
// wait for the answer, and the load commands' pauses.
constexpr double answered = closePause;
constexpr double noAnswer = 2.0 + closePause;
constexpr double flight = 3.0 + closePause;
constexpr double plan = 5.0 + closePause;

// Against a simulator on the program's own configured pipe.
const RunCase simulatorCases[] = {
    {"answered/SimRunning", "SimRunning", {"--answer", "event:1"}, 2, answered, noAnswer},
    {"answered/LoadFlight", "LoadFlight", {}, 1, flight, flight},
    {"answered/LoadFlightPlan", "LoadFlightPlan", {}, 1, plan, plan},
    {"no flight/SimRunning", "SimRunning", {"--answer", "event:0"}, 1, answered, noAnswer},
    // Accepts the connection and reads nothing: a simulator that hangs.
    {"never answers/SimRunning", "SimRunning", {"--stop-reading"}, 1, noAnswer, noAnswer},
    {"never answers/LoadFlight", "LoadFlight", {"--stop-reading"}, 1, flight, flight},
    {"never answers/LoadFlightPlan", "LoadFlightPlan", {"--stop-reading"}, 1, plan, plan},
    // Far more than the program takes in during its pause. (SimRunning
    // against a flood has a test of its own below.)
    {"flood/LoadFlight", "LoadFlight", {"--flood", "4000000:16"}, 1, flight, flight},
    {"flood/LoadFlightPlan", "LoadFlightPlan", {"--flood", "4000000:16"}, 1, plan, plan},
    // Says it quits while SimRunning waits for its answer.
    {"quits/SimRunning", "SimRunning", {"--answer", "quit"}, 1, answered, noAnswer},
    // Goes away without a word: after the subscription (296 + 276 bytes), or
    // right after the open request (296 bytes).
    {"goes away/SimRunning", "SimRunning", {"--answer", "none", "--close-after-bytes", "572"}, 1, noAnswer, noAnswer},
    {"goes away/LoadFlight", "LoadFlight", {"--close-after-bytes", "296"}, 1, flight, flight},
    {"goes away/LoadFlightPlan", "LoadFlightPlan", {"--close-after-bytes", "296"}, 1, plan, plan},
};

// The program's own time is read from its trace (tracedSpan). Its bound is
// the case's twice over and 4 s more, for a processor shared with a dozen other
// Wine processes (a run of 0.4 s was seen to take 3.2 s at a load average of
// 28 on two cores): a hang, or a new wait of seconds on top of the short
// cases, still shows. The whole run is held to a minute.
constexpr DWORD runLimitMilliseconds = 60000;
constexpr const char* traceName = "longest-run-trace.txt";

double allowed(const RunCase& c) {
    return c.longest * 2 + 4.0;
}

// Runs the cases a few at a time, as they mostly wait (or one at a time, for
// the timing script), each in a folder of its own with a SimConnect.cfg and
// the program's trace.
class LongestRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A name without a folder: each program writes into the folder it
        // runs in.
        SetEnvironmentVariableA("TARVIK_TRACE", traceName);
    }
    void TearDown() override { SetEnvironmentVariableA("TARVIK_TRACE", nullptr); }

    static std::string program() { return testProgramFolder() + "programs\\tarvik-native.exe"; }

    static std::string workFolder(const RunCase& c) {
        std::string folder = testProgramFolder() + "work-longest-";
        for (const char ch : c.name) {
            folder += ch == '/' || ch == ' ' ? '-' : ch;
        }
        return folder + "\\";
    }

    struct Outcome {
        bool ready = false;
        ProcessRun run;
        std::optional<double> inside;  // the program's own time, from its trace
    };

    static Outcome runCase(const RunCase& c, bool withStub) {
        Outcome outcome;
        const std::string folder = workFolder(c);
        CreateDirectoryA(folder.c_str(), nullptr);
        DeleteFileA((folder + traceName).c_str());
        std::unique_ptr<SimStubRunner> stub;
        std::string section;
        if (withStub) {
            SimStubSetup setup;
            setup.arguments = c.stubArguments;
            stub = std::make_unique<SimStubRunner>(setup);
            if (!stub->ready()) {
                return outcome;
            }
            // Every key that picks the route: what the documents folders'
            // files say changes nothing.
            section = "Protocol=Pipe\nAddress=.\nPort=" + stub->pipeName() + "\n";
        }
        std::ofstream(folder + "SimConnect.cfg") << "[SimConnect]\n" << section;
        outcome.ready = true;
        outcome.run =
            runProcess(program(), {c.command, "C:\\Flights\\An Evening Flight.fxml"}, runLimitMilliseconds, folder);
        outcome.inside = tracedSpan(folder + traceName);
        DeleteFileA((folder + traceName).c_str());
        DeleteFileA((folder + "SimConnect.cfg").c_str());
        RemoveDirectoryA(folder.c_str());
        return outcome;
    }

    // Runs every case, then checks each: its status, the waits it had to go
    // through, and its bound. With `withStub`, each case has a stand-in of
    // its own, on a pipe its configuration names; without, the configuration
    // is empty and the machine's is what counts.
    static void runAll(const std::vector<RunCase>& cases, bool withStub) {
        std::vector<Outcome> outcomes(cases.size());
        // Four runs at a time keep the cases' wall time near their longest
        // without crowding two cores with Wine processes and their stand-ins.
        const std::size_t side = std::getenv("TARVIK_TIMINGS_ONE_AT_A_TIME") ? 1 : 4;
        std::atomic<std::size_t> next{0};
        {
            std::vector<std::unique_ptr<TestThread>> workers;
            for (std::size_t w = 0; w < side; ++w) {
                workers.push_back(std::make_unique<TestThread>("a runner of cases", [&] {
                    for (std::size_t i; (i = next++) < cases.size();) {
                        outcomes[i] = runCase(cases[i], withStub);
                    }
                }));
            }
            for (auto& worker : workers) {
                ASSERT_TRUE(worker->finish(cases.size() * (runLimitMilliseconds + 30000)));
            }
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const RunCase& c = cases[i];
            const Outcome& outcome = outcomes[i];
            SCOPED_TRACE(c.name);
            if (!outcome.ready || !outcome.run.finished || !outcome.inside) {
                ADD_FAILURE() << (!outcome.ready          ? "the stand-in did not start"
                                  : !outcome.run.finished ? "still running after the run's time limit"
                                                          : "no trace");
                continue;
            }
            std::printf("longest-run: %s %.3f s, status %lu, %.3f s with the process's start and end\n", c.name.c_str(),
                        *outcome.inside, static_cast<unsigned long>(outcome.run.exitCode), outcome.run.seconds);
            EXPECT_EQ(outcome.run.exitCode, c.status);
            EXPECT_GE(*outcome.inside, c.least) << "the case's own waits were not all gone through";
            EXPECT_LE(*outcome.inside, allowed(c)) << "the table's bound: " << c.longest << " s";
        }
    }
};

// A dispatch call takes every message that arrives while it runs, and
// SimRunning looks at its 2 s limit only between calls: against a flood that
// comes faster than the program takes it, the wait lasts as long as the
// flood, and the answer behind it decides the status (2); against a slower
// one it ends at 2 s (1). Which of the two depends on the machine; either
// way the run ends once the flood does.
TEST_F(LongestRunTest, SimRunningAgainstAFloodEndsWithIt) {
    // No bound holds this case's time, only its end: it runs untraced, as a
    // front end runs it, and neither its status nor its time is fixed.
    SetEnvironmentVariableA("TARVIK_TRACE", nullptr);
    const RunCase flood{"flood/SimRunning", "SimRunning", {"--flood", "1000000:16"}, 0, 0, 0};
    const Outcome outcome = runCase(flood, true);
    ASSERT_TRUE(outcome.ready) << "the stand-in did not start";
    ASSERT_TRUE(outcome.run.finished) << "still running after " << runLimitMilliseconds / 1000 << " s";
    std::printf("flood, untraced: %s %.3f s, status %lu, with the process's start and end\n", flood.name.c_str(),
                outcome.run.seconds, static_cast<unsigned long>(outcome.run.exitCode));
    EXPECT_TRUE(outcome.run.exitCode == 1 || outcome.run.exitCode == 2) << outcome.run.exitCode;
}

// The whole machine's configuration is the case: the simulator's default
// pipe and the registry's ports, each command of a case side by side.
class LongestRunMachineTest : public LongestRunTest {};

TEST_F(LongestRunTest, SimulatorCasesEndWithinTheirBounds) {
    runAll(std::vector<RunCase>(std::begin(simulatorCases), std::end(simulatorCases)), true);
}

// A case in which the program cannot connect: every command exits 0 after
// the same waits.
std::vector<RunCase> eachCommand(const std::string& name, double seconds) {
    std::vector<RunCase> cases;
    for (const char* command : {"SimRunning", "LoadFlight", "LoadFlightPlan"}) {
        cases.push_back({name + "/" + command, command, {}, 0, seconds, seconds});
    }
    return cases;
}

TEST_F(LongestRunMachineTest, NoSimulatorEndsWithinItsBound) {
    const RegistryGuard registry;
    runAll(eachCommand("no simulator", noSimulator), false);
}

TEST_F(LongestRunMachineTest, RegistryPortsNothingListensOnEndWithinTheirBound) {
    const ReservedPort refusing6(AF_INET6), refusing4(AF_INET);
    const RegistryGuard registry;
    RegistryGuard::setText(ipv6Value, refusing6.service());
    RegistryGuard::setText(ipv4Value, refusing4.service());
    runAll(eachCommand("registry ports refused", noSimulator), false);
}

TEST_F(LongestRunMachineTest, PipeKeptBusyEndsWithinItsBound) {
    const RegistryGuard registry;
    // The simulator's own pipe, met first and last by the chain.
    SimStubSetup busy;
    busy.pipe = false;
    busy.arguments = {"--pipe", "--busy-pipe"};
    // One stand-in for the three commands.
    SimStubRunner stub(busy);
    ASSERT_TRUE(stub.ready());
    runAll(eachCommand("pipe kept busy", busyBudget + noSimulator), false);
}

}  // namespace
