// The shipped programs end to end: tarvik-native with its own client
// library, and tarvik-sdk with the project's SimConnect.dll as its private
// assembly, each run as a process against the simulator's stand-in. Both
// must put the same bytes on the wire and exit with the same statuses.
#include "listeners.h"
#include "process.h"
#include "sim_stub_runner.h"
#include "traced_span.h"
#include "user_config.h"
#include "wire_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

enum class Program { Native, Sdk };

std::string programName(Program program) {
    return program == Program::Native ? "tarvik-native" : "tarvik-sdk";
}

const std::string openRequestHex = hexOf(openRequest());

// The programs' texts go out with their terminator.
std::string textRequestHex(std::uint32_t sendId, float seconds, const std::string& text) {
    return hexOf(textRequest(sendId, seconds, text + '\0'));
}

// The requests the stand-in logged, each as its name and its bytes in hex.
std::vector<std::pair<std::string, std::string>> requestsSeen(const SimStubRunner& stub) {
    std::vector<std::pair<std::string, std::string>> requests;
    for (const auto& line : stub.logLines()) {
        if (auto name = jsonField(line, "request")) {
            requests.emplace_back(*name, jsonField(line, "hex").value_or(""));
        }
    }
    return requests;
}

// The stand-in's endpoints; the default pipe is asked for by its own option.
enum Endpoint { OwnPipe = 1, IPv4 = 2, IPv6 = 4 };

SimStubSetup stubOn(int endpoints, std::vector<std::string> arguments = {}) {
    SimStubSetup setup;
    setup.pipe = endpoints & OwnPipe;
    setup.ipv4 = endpoints & IPv4;
    setup.ipv6 = endpoints & IPv6;
    setup.arguments = std::move(arguments);
    return setup;
}

struct Route;

// Points TARVIK_TRACE at a fresh file of the test's for as long as it lives,
// and puts back whatever was set before (the suite may itself run traced).
class TraceFile {
public:
    explicit TraceFile(std::string path) : tracePath(std::move(path)) {
        char saved[MAX_PATH];
        const DWORD length = GetEnvironmentVariableA("TARVIK_TRACE", saved, sizeof saved);
        if (length > 0 && length < sizeof saved) {
            savedTrace = saved;
        }
        DeleteFileA(tracePath.c_str());
        SetEnvironmentVariableA("TARVIK_TRACE", tracePath.c_str());
    }
    ~TraceFile() {
        SetEnvironmentVariableA("TARVIK_TRACE", savedTrace ? savedTrace->c_str() : nullptr);
        DeleteFileA(tracePath.c_str());
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // The trace's lines, each without its time and line break.
    std::vector<std::string> lines() const {
        std::ifstream in(tracePath, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const auto text = line.find(" ms  ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 5));
        }
        return lines;
    }

    const std::string& path() const { return tracePath; }

private:
    std::string tracePath;
    std::optional<std::string> savedTrace;
};

class ProgramTest : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->name());
        for (char& c : name) {
            if (c == '/') {
                c = '-';
            }
        }
        // The process's number too: the traced runs of the same cases may run
        // beside the untraced ones.
        workFolder = testProgramFolder() + "work-" + name + "-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(workFolder.c_str(), nullptr);
        DeleteFileA((workFolder + "SimConnect.cfg").c_str());
    }

    void TearDown() override {
        DeleteFileA((workFolder + "SimConnect.cfg").c_str());
        RemoveDirectoryA(workFolder.c_str());
    }

    // The program's own configuration file, in the folder it runs in.
    void configure(const std::string& section) {
        std::ofstream(workFolder + "SimConnect.cfg") << "[SimConnect]\n" << section;
    }

    ProcessRun run(const std::vector<std::string>& arguments) {
        return runProcess(testProgramFolder() + "programs\\" + programName(GetParam()) + ".exe", arguments, 60000,
                          workFolder);
    }

    // SimRunning against the stand-in's own pipe, which the program's
    // configuration names.
    ProcessRun simRunningOn(const SimStubRunner& stub) {
        configure("Port=" + stub.pipeName() + "\n");
        return run({"SimRunning"});
    }

    // What the program prints once it is connected: only tarvik-native
    // speaks, and its line break is the console's.
    std::string connectedLine() const { return GetParam() == Program::Native ? "\r\nConnected to Prepar3D!" : ""; }

    // Runs the two load commands in turn, one a route, each against a
    // stand-in of its own.
    void loadOverRoutes(const Route* begin, const Route* end, bool flight);

    std::string workFolder;
};

// Runs that meet what the whole machine shares: the simulator's default
// pipe, the registry's ports, or the absence of both.
class ProgramFallbackTest : public ProgramTest {};

// How a program finds the stand-in: the stand-in's endpoints, and the
// program's configuration, which may name what the stand-in was given.
struct Route {
    const char* name;
    int endpoints;
    std::vector<std::string> stubArguments;
    std::string (*configuration)(const SimStubRunner& stub);
};

std::string portText(std::optional<std::uint16_t> port) {
    return port ? std::to_string(*port) : "";
}

// Routes that the program's own configuration names.
const Route configuredRoutes[] = {
    {"a configured pipe",
     OwnPipe,
     {},
     [](const SimStubRunner& stub) { return "Protocol=Pipe\nPort=" + stub.pipeName() + "\n"; }},
    {"IPv6 at the configured port",
     IPv6,
     {},
     [](const SimStubRunner& stub) { return "Protocol=IPv6\nAddress=::1\nPort=" + portText(stub.ipv6Port()) + "\n"; }},
    {"IPv4 at the configured port",
     IPv4,
     {},
     [](const SimStubRunner& stub) {
         return "Protocol=IPv4\nAddress=127.0.0.1\nPort=" + portText(stub.ipv4Port()) + "\n";
     }},
};

// Routes that the program falls back to with no configuration: places the
// whole machine shares.
const Route fallbackRoutes[] = {
    {"the default pipe", 0, {"--pipe"}, [](const SimStubRunner&) { return std::string(); }},
    {"IPv6 at the published port", IPv6, {"--publish-ports"}, [](const SimStubRunner&) { return std::string(); }},
    {"IPv4 at the published port", IPv4, {"--publish-ports"}, [](const SimStubRunner&) { return std::string(); }},
};

// The simulator must read the same bytes whichever way they came.
void ProgramTest::loadOverRoutes(const Route* begin, const Route* end, bool flight) {
    for (const Route* route = begin; route != end; ++route) {
        SCOPED_TRACE(route->name);
        SimStubRunner stub(stubOn(route->endpoints, route->stubArguments));
        ASSERT_TRUE(stub.ready());
        configure(route->configuration(stub));
        const std::string path = flight ? "C:\\Flights\\My Flight.fxml" : "route.pln";
        const ProcessRun result = run({flight ? "LoadFlight" : "LoadFlightPlan", path});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 1u);
        EXPECT_EQ(result.output, connectedLine());
        EXPECT_GE(result.seconds, flight ? 3.0 : 5.0);
        stub.waitForLogLines(6);
        using Requests = std::vector<std::pair<std::string, std::string>>;
        const Requests expected = flight
                                      ? Requests{{"open", openRequestHex},
                                                 {"text", textRequestHex(2, 3.0f, "Loading flight " + path + " ...")},
                                                 {"flight load", hexOf(loadRequest(0xF000003D, 3, path))}}
                                      : Requests{{"open", openRequestHex},
                                                 {"flight plan load", hexOf(loadRequest(0xF000003F, 2, path))},
                                                 {"text", textRequestHex(3, 5.0f, "Flightplan " + path + " loaded")}};
        EXPECT_EQ(requestsSeen(stub), expected);
        flight = !flight;
    }
}

// The two load commands take turns over the configured and the fallback
// routes alike, so that each meets a pipe and TCP.
TEST_P(ProgramTest, LoadCommandsReachTheSimulatorByteForByteOverEveryConfiguredRoute) {
    loadOverRoutes(std::begin(configuredRoutes), std::end(configuredRoutes), true);
}

TEST_P(ProgramFallbackTest, LoadCommandsReachTheSimulatorByteForByteOverEveryFallbackRoute) {
    loadOverRoutes(std::begin(fallbackRoutes), std::end(fallbackRoutes), false);
}

TEST_P(ProgramFallbackTest, SimRunningOverIPv6AtThePortTheSimulatorPublished) {
    // No configuration at all: the default pipe is not there, so the client
    // falls back to IPv6 loopback at the port the registry names.
    SimStubRunner stub(stubOn(IPv6, {"--publish-ports"}));
    ASSERT_TRUE(stub.ready() && stub.ipv6Port());
    const ProcessRun result = run({"SimRunning"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.output, connectedLine());
    stub.waitForLogLines(4);
    const auto requests = requestsSeen(stub);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], (std::pair<std::string, std::string>{"subscribe", hexOf(subscribeRequest(2, 0, "sim"))}));
}

TEST_P(ProgramTest, SimRunningExitStatusFollowsTheSimulatorsAnswer) {
    struct Case {
        const char* answer;
        DWORD status;
        const char* followUp;  // an Event that would give another status
    };
    // The answer must end the wait: 1.5 s after it, well within the 2 s wait,
    // comes a second Event that would change the status of a program still
    // waiting. A program that stopped at the answer never sees it, however
    // slowly the machine runs.
    for (const Case c : {Case{"event:1", 2, "1500:0"}, Case{"event:0", 1, "1500:1"},
                         Case{"event:4294967295", 0, "1500:1"}, Case{"quit", 1, "1500:1"}}) {
        SimStubRunner stub(stubOn(OwnPipe, {"--answer", c.answer, "--follow-up", c.followUp}));
        ASSERT_TRUE(stub.ready());
        const ProcessRun result = simRunningOn(stub);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.status) << c.answer;
        EXPECT_EQ(result.output, connectedLine()) << c.answer;
    }
}

TEST_P(ProgramTest, BusyPipeIsWaitedForUntilAnInstanceComesFree) {
    SimStubRunner stub(stubOn(OwnPipe, {"--busy-pipe-for", "1000"}));
    ASSERT_TRUE(stub.ready());
    const ProcessRun result = simRunningOn(stub);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.output, connectedLine());
    EXPECT_GE(result.seconds, 1.0);
}

TEST_P(ProgramFallbackTest, BusyPipeCostsOneWaitForTheWholeChain) {
    // The chain tries the default pipe first and last: a pipe that stays busy
    // is waited for 5 s in all, not twice. (How a server whose instances
    // refill is cut short is shown exactly, with a scripted clock, by the
    // native PipeWaitTest.)
    SimStubRunner stub(stubOn(0, {"--pipe", "--busy-pipe"}));
    ASSERT_TRUE(stub.ready());
    configure("");
    const TraceFile trace(workFolder + "trace.txt");
    const ProcessRun result = run({"SimRunning"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u) << "cannot connect";
    EXPECT_EQ(result.output, "");
    EXPECT_GE(result.seconds, 5.0) << "the busy pipe was waited for";
    // One wait and four closing pauses of 0.1 s in the program's own time,
    // with a wide margin for the load; a second wait would add another 5 s.
    const auto span = tracedSpan(trace.path());
    ASSERT_TRUE(span);
    EXPECT_LT(*span, 5.0 + 0.4 + 4.0);
}

TEST_P(ProgramTest, FloodDuringTheFlightPlanWaitStaysWithinTheReceiveBound) {
    // Nothing dispatches during LoadFlightPlan's 5 s wait. Against a flood the
    // program holds at most the client's receive bound (8 MiB, counting a
    // generous overhead per message) more than against a quiet simulator; a
    // client without the bound grows by tens of megabytes here.
    constexpr std::size_t receiveBound = 8 * 1024 * 1024;
    ProcessRun runs[2];
    bool floodEnded = true;
    for (const bool flood : {false, true}) {
        SimStubRunner stub(
            stubOn(OwnPipe, flood ? std::vector<std::string>{"--flood", "4000000:16"} : std::vector<std::string>{}));
        ASSERT_TRUE(stub.ready());
        configure("Port=" + stub.pipeName() + "\n");
        runs[flood] = run({"LoadFlightPlan", "route.pln"});
        ASSERT_TRUE(runs[flood].finished);
        EXPECT_EQ(runs[flood].exitCode, 1u);
        EXPECT_EQ(runs[flood].output, connectedLine());
        if (flood) {
            const auto lines = stub.waitForLogLines(4);
            floodEnded = std::any_of(lines.begin(), lines.end(),
                                     [](const std::string& line) { return jsonField(line, "sent") == "flood"; });
        }
    }
    if (runs[0].peakWorkingSet == 0) {
        GTEST_SKIP() << "the program's working set cannot be read here";
    }
    EXPECT_FALSE(floodEnded) << "the program took the whole flood: it did not meet the bound";
    EXPECT_LT(runs[1].peakWorkingSet, runs[0].peakWorkingSet + receiveBound + 8 * 1024 * 1024)
        << "quiet " << runs[0].peakWorkingSet << " bytes, flooded " << runs[1].peakWorkingSet;
    std::printf("peak working set: quiet %zu bytes, flooded %zu bytes\n", runs[0].peakWorkingSet,
                runs[1].peakWorkingSet);
}

TEST_P(ProgramTest, SilentSimulatorMeansNotRunningAfterTwoSeconds) {
    SimStubRunner stub(stubOn(OwnPipe, {"--answer", "none"}));
    ASSERT_TRUE(stub.ready());
    const ProcessRun result = simRunningOn(stub);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_GE(result.seconds, 2.0);
}

TEST_P(ProgramFallbackTest, NoSimulatorExitsZeroSilentlyAfterTheWholeChain) {
    configure("");
    // No ports in the registry: one left behind could name a port that some
    // other program on this machine listens on now.
    const RegistryGuard registry;
    for (const char* command : {"SimRunning", "LoadFlight"}) {
        const TraceFile trace(workFolder + "trace.txt");
        const ProcessRun result = run({command, "a.fxml"});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0u) << command;
        EXPECT_EQ(result.output, "") << command;
        // Four attempts, each disposed of with the close's pause.
        EXPECT_GE(result.seconds, 0.4) << command;
        // LoadFlight's pause would add 3 s to the program's own time; the
        // launcher's own test shows exactly that it does not sleep, this only
        // that nothing else does.
        const auto span = tracedSpan(trace.path());
        ASSERT_TRUE(span) << command;
        EXPECT_LT(*span, 0.4 + 2.5) << command << ": no load command's pause without a connection";
    }
}

TEST_P(ProgramTest, SimulatorsWindowInAnotherProcessChangesNothing) {
    // The stand-in owns the simulator's main window and offers an in-process
    // channel; a program in a process of its own must take no part in it.
    SimStubRunner stub(stubOn(OwnPipe, {"--host-window", "--host-context", "0xC0DE0001"}));
    ASSERT_TRUE(stub.ready());
    const ProcessRun result = simRunningOn(stub);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.output, connectedLine());
    stub.stop();
    const auto requests = requestsSeen(stub);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (std::pair<std::string, std::string>{"open", openRequestHex}));
    for (const std::string& line : stub.logLines()) {
        EXPECT_FALSE(jsonField(line, "window message")) << line;
    }
}

// The trace a run leaves when TARVIK_TRACE names a file.
class TraceTest : public ProgramTest {};

// True when each expected text is part of a line of the trace, in this order.
::testing::AssertionResult appearInOrder(const std::vector<std::string>& lines,
                                         const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& text : expected) {
        at = std::find_if(at, lines.end(),
                          [&](const std::string& line) { return line.find(text) != std::string::npos; });
        if (at == lines.end()) {
            std::string all;
            for (const auto& line : lines) {
                all += "\n  " + line;
            }
            return ::testing::AssertionFailure() << "no \"" << text << "\" in order in the trace:" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

TEST_P(TraceTest, LoadOverTcpShowsTheFileTheStepAndTheRequests) {
    SimStubRunner stub(stubOn(IPv4));
    ASSERT_TRUE(stub.ready());
    configure("Protocol=IPv4\nAddress=127.0.0.1\nPort=" + portText(stub.ipv4Port()) + "\n");
    const TraceFile trace(workFolder + "trace.txt");
    const ProcessRun result = run({"LoadFlight", "a.fxml"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.output, connectedLine()) << "nothing of the trace on the console";
    const std::string port = portText(stub.ipv4Port());
    EXPECT_TRUE(appearInOrder(trace.lines(),
                              {
                                  "command line: \"LoadFlight\" \"a.fxml\"",
                                  "settings file " + workFolder + "SimConnect.cfg: found",
                                  "[SimConnect] Protocol=IPv4",
                                  "[SimConnect] Port=" + port,
                                  "try: IPv4, address 127.0.0.1, port " + port,
                                  "connected",
                                  "request Open: 296 bytes, send id 1",
                                  "SimConnect_Open(\"Tarvik\", window 0, message 0, event 0, index 0) -> 0x00000000",
                                  "request Text: 58 bytes, send id 2",
                                  "request FlightLoad: 276 bytes, send id 3",
                                  "SimConnect_FlightLoad(\"a.fxml\") -> 0x00000000",
                                  "link closes: closed in order",
                                  "exit status 1: the requests were handed over on an open connection",
                              }));
}

TEST_P(TraceTest, NoSimulatorShowsEveryStepWithItsError) {
    configure("");
    const ReservedPort refusing6(AF_INET6), refusing4(AF_INET);
    RegistryGuard registry;
    RegistryGuard::setText(ipv6Value, refusing6.service());
    RegistryGuard::setText(ipv4Value, refusing4.service());
    const TraceFile trace(workFolder + "trace.txt");
    const ProcessRun result = run({"SimRunning"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(appearInOrder(trace.lines(), {
                                                 "try: pipe on machine ., name (the simulator's own)",
                                                 "open failed with error 2",
                                                 "registry SimConnect_Port_IPv6: " + refusing6.service(),
                                                 "try: IPv6, address ::1, port " + refusing6.service(),
                                                 "connect failed with error 10061",
                                                 "registry SimConnect_Port_IPv4: " + refusing4.service(),
                                                 "try: IPv4, address 127.0.0.1, port " + refusing4.service(),
                                                 "connect failed with error 10061",
                                                 "try: pipe on machine ., name (the simulator's own)",
                                                 "open failed with error 2",
                                                 "no transport connected",
                                                 "exit status 0: could not reach the simulator",
                                             }));
}

TEST_P(TraceTest, SimRunningShowsTheAnswerAndTheDecision) {
    struct Case {
        const char* answer;
        DWORD status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"event:1",
         2,
         {"request SubscribeToSystemEvent: 276 bytes, send id 2",
          "message from the link: id 4 (Event), 24 bytes, event id 0, data 1",
          "message: Event (id 4), 24 bytes, event id 0, data 1", "SimConnect_Close -> 0x00000000",
          "exit status 2: event data 1 -> status 2"}},
        {"event:0",
         1,
         {"message: Event (id 4), 24 bytes, event id 0, data 0", "exit status 1: event data 0 -> status 1"}},
        {"quit", 1, {"message: Quit (id 3), 12 bytes", "exit status 1: simulator quit"}},
        {"none",
         1,
         {"SimConnect_CallDispatch (call 1) -> 0x00000000", "waited 2", "exit status 1: no answer within 2000 ms"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SimStubRunner stub(stubOn(OwnPipe, {"--answer", c.answer}));
        ASSERT_TRUE(stub.ready());
        configure("Port=" + stub.pipeName() + "\n");
        const TraceFile trace(workFolder + "trace.txt");
        const ProcessRun result = run({"SimRunning"});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_TRUE(appearInOrder(trace.lines(), c.lines));
    }
}

// A traced run against a flood: a suite of its own, which runs beside the
// others, as it needs nothing the whole machine shares.
class TracedFloodProgramTest : public TraceTest {};

TEST_P(TracedFloodProgramTest, SimRunningKeepsItsTraceShort) {
    // Each of the first 64 messages the wait dispatches gets a line, the rest
    // one line in all, as the link's own lines do: a simulator that floods
    // the wait cannot make the trace grow with it.
    SimStubRunner stub(stubOn(OwnPipe, {"--flood", "5000:16"}));
    ASSERT_TRUE(stub.ready());
    configure("Port=" + stub.pipeName() + "\n");
    const TraceFile trace(workFolder + "trace.txt");
    const ProcessRun result = run({"SimRunning"});
    ASSERT_TRUE(result.finished);
    EXPECT_TRUE(result.exitCode == 1 || result.exitCode == 2) << result.exitCode;
    const auto lines = trace.lines();
    const auto dispatched = std::count_if(lines.begin(), lines.end(),
                                          [](const std::string& line) { return line.rfind("message: ", 0) == 0; });
    EXPECT_EQ(dispatched, 64);
    EXPECT_LT(lines.size(), 200u);
    EXPECT_TRUE(appearInOrder(lines, {"waited", "more messages dispatched, not traced one by one", "exit status"}));
}

TEST_P(TraceTest, ThatCannotBeWrittenChangesNothing) {
    SimStubRunner stub(stubOn(OwnPipe, {"--answer", "event:1"}));
    ASSERT_TRUE(stub.ready());
    configure("Port=" + stub.pipeName() + "\n");
    const TraceFile trace(workFolder + "no such folder\\trace.txt");
    const ProcessRun result = run({"SimRunning"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.output, connectedLine());
    EXPECT_TRUE(trace.lines().empty());
}

TEST_P(TraceTest, CutsLongValuesAndSaysSo) {
    configure("Protocol=Pipe\nAddress=" + std::string(10000, 'a') + "\n");
    const TraceFile trace(workFolder + "trace.txt");
    const ProcessRun result = run({"LoadFlight", std::string(1000, 'p') + ".fxml"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0u) << "a named machine's pipe that is not there";
    const auto lines = trace.lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 400u + 8u) << line.substr(0, 60);
    }
    EXPECT_TRUE(appearInOrder(lines, {"command line: \"LoadFlight\" \"ppp",
                                      "[SimConnect] Address fills its 2048-byte field", "[SimConnect] Address=aaa"}));
    for (const std::string& line : lines) {
        if (line.find("command line:") == 0 || line.find("Address=aaa") != std::string::npos) {
            EXPECT_TRUE(line.ends_with("...(cut)")) << line.substr(0, 40);
        }
    }
}

std::string programLabel(const ::testing::TestParamInfo<Program>& info) {
    return info.param == Program::Native ? "Native" : "Sdk";
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::Values(Program::Native, Program::Sdk), programLabel);
INSTANTIATE_TEST_SUITE_P(Programs, ProgramFallbackTest, ::testing::Values(Program::Native, Program::Sdk), programLabel);
INSTANTIATE_TEST_SUITE_P(Programs, TraceTest, ::testing::Values(Program::Native, Program::Sdk), programLabel);
INSTANTIATE_TEST_SUITE_P(Programs, TracedFloodProgramTest, ::testing::Values(Program::Native, Program::Sdk),
                         programLabel);

}  // namespace
