// Many connections in a row through SimConnect_Open against the stand-in:
// open, subscribe, dispatch the answer, close; every tenth simulator drops
// the connection right after its open reply, and every fiftieth floods it
// until the receive queue holds back. Afterwards nothing may remain: no
// connection, no link, and no heap or working set beyond what the first
// cycles set up. TARVIK_ENDURANCE_CYCLES sets the number of cycles for a
// long run (scripts/endurance.sh).
#include "connection.h"
#include "deadline.h"
#include "memory.h"
#include "peer.h"
#include "process.h"
#include "sim_stub_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Answer {
    bool seen = false;
};

void CALLBACK onMessage(MessageHeader* message, DWORD, void* context) {
    if (message->id == 4) {
        static_cast<Answer*>(context)->seen = true;
    }
}

enum class Simulator { Answers, Drops, Floods };

// Subscribes and takes what the simulator does; failures are recorded in
// the running test.
void use(HANDLE handle, Simulator simulator) {
    ASSERT_EQ(SimConnect_SubscribeToSystemEvent(handle, 0, "sim"), ResultSuccess);
    Answer answer;
    HRESULT dispatched = ResultSuccess;
    switch (simulator) {
    case Simulator::Answers:
        EXPECT_TRUE(waitUntil("the answer to the subscription", [&] {
            dispatched = SimConnect_CallDispatch(handle, onMessage, &answer);
            return answer.seen || dispatched != ResultSuccess;
        }));
        EXPECT_TRUE(answer.seen);
        EXPECT_EQ(dispatched, ResultSuccess);
        break;
    case Simulator::Drops:
        EXPECT_TRUE(waitUntil("the dispatch to report the simulator's drop", [&] {
            dispatched = SimConnect_CallDispatch(handle, onMessage, &answer);
            return dispatched != ResultSuccess;
        }));
        EXPECT_LT(dispatched, 0) << "the simulator's drop is reported";
        break;
    case Simulator::Floods: {
        // Closed while the link holds back, with the queue full.
        const ConnectionRef connection = findConnection(handle);
        ASSERT_TRUE(connection);
        EXPECT_TRUE(waitUntil(
            "the flood to fill the queue past its bound",
            [&] { return connection->queuedBytes() > Connection::receiveBound; }, 120000));
        break;
    }
    }
}

// The library's trace, in a file of the test's that holds one cycle at a
// time: emptied as each cycle begins, so that a failed one can show its own
// lines and a long run leaves no huge file.
class RunTrace {
public:
    explicit RunTrace(const std::string& path) : tracePath(path) {
        DeleteFileA(tracePath.c_str());
        // Read once, on the library's first trace: set before any of it runs.
        SetEnvironmentVariableA("TARVIK_TRACE", tracePath.c_str());
    }
    ~RunTrace() { SetEnvironmentVariableA("TARVIK_TRACE", nullptr); }
    RunTrace(const RunTrace&) = delete;
    RunTrace& operator=(const RunTrace&) = delete;

    // The library appends at the end, wherever that is now.
    void cycleBegins() const {
        const UniqueFileHandle file(CreateFileA(tracePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
        if (file) {
            SetEndOfFile(file.get());
        }
    }
    // The cycle's lines: the chain's steps, their Windows errors and the
    // link's close reasons.
    void printCycle() const {
        std::ifstream in(tracePath, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            std::printf("trace: %s\n", line.c_str());
        }
    }

private:
    std::string tracePath;
};

// One connection's life. False when SimConnect_Open failed, which on a
// heavily loaded machine has been seen now and then (see the caller).
bool cycle(Simulator simulator, const std::string& pipePath, const RunTrace& trace) {
    trace.cycleBegins();
    HANDLE handle = nullptr;
    const HRESULT opened = SimConnect_Open(&handle, "Tarvik", nullptr, 0, nullptr, 0);
    if (opened != ResultSuccess) {
        // An open of the test's own right after tells a stand-in that was
        // not there from a client that did not get in.
        UniqueFileHandle probe(
            CreateFileA(pipePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        const DWORD error = probe ? 0 : GetLastError();
        std::printf("SimConnect_Open gave %08lX; the test's own open then %s\n", static_cast<unsigned long>(opened),
                    probe ? "succeeded" : ("failed with " + std::to_string(error)).c_str());
        trace.printCycle();
        return false;
    }
    use(handle, simulator);
    EXPECT_EQ(SimConnect_Close(handle), ResultSuccess);
    return true;
}

// The configuration that sends SimConnect_Open to the stand-in's own pipe,
// in a working folder of the test's own: the current directory's file is
// applied last, over whatever the documents folders hold.
void useStandIn(const SimStubRunner& stub) {
    std::ofstream("SimConnect.cfg") << "[SimConnect]\nProtocol=Pipe\nAddress=.\nPort=" << stub.pipeName()
                                    << "\nMaxReceiveSize=41088\nDisableNagle=0\n";
}

TEST(EnduranceTest, ConnectionsComeAndGoWithoutATrace) {
    const char* configured = std::getenv("TARVIK_ENDURANCE_CYCLES");
    const int cycles = configured ? std::atoi(configured) : 200;
    const std::string folder = testProgramFolder() + "work-endurance";
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    RunTrace trace(folder + "\\trace.txt");

    SimStubRunner answers({true, false, false, {"--answer", "event:1"}});
    SimStubRunner drops({true, false, false, {"--close-after-open-reply"}});
    // Messages of 256 bytes, the largest whose blocks the client reuses: the
    // bound is met after some 24,000 of them, of which the run's trace writes
    // the first few down and then only counts.
    SimStubRunner floods({true, false, false, {"--flood", "400000:256"}});
    ASSERT_TRUE(answers.ready() && drops.ready() && floods.ready());
    const auto simulatorOf = [](int n) {
        return n % 50 == 49 ? Simulator::Floods : n % 10 == 9 ? Simulator::Drops : Simulator::Answers;
    };
    const auto standInOf = [&](int n) -> const SimStubRunner& {
        const Simulator simulator = simulatorOf(n);
        return simulator == Simulator::Floods ? floods : simulator == Simulator::Drops ? drops : answers;
    };
    // A failed open must leave nothing behind either, which the end checks.
    // Under heavy load SimConnect_Open has been seen to fail once in a few
    // thousand cycles while the stand-in's pipe was there (the cause is not
    // known yet); two failures in a row are no longer chance.
    int failedOpens = 0;
    bool lastFailed = false;
    const auto run = [&](int n) {
        const Simulator simulator = simulatorOf(n);
        const SimStubRunner& stub = standInOf(n);
        // The stand-in offers its next instance only once the last client
        // has come; on a loaded machine it may not have done so yet, and a
        // pipe without an instance is not there at all.
        ASSERT_TRUE(waitUntil(
            "the stand-in to offer its next pipe instance",
            [&] { return WaitNamedPipeA(stub.pipePath().c_str(), 1000) != 0; }, 30000));
        useStandIn(stub);
        const bool failed = !cycle(simulator, stub.pipePath(), trace);
        EXPECT_FALSE(failed && lastFailed) << "two opens in a row failed";
        failedOpens += failed;
        lastFailed = failed;
    };
    const auto settled = [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; };

    // The first cycles set up what stays for the process's life (Windows
    // Sockets is not involved: pipes only).
    constexpr int warmUp = 10;
    for (int n = 0; n < warmUp; ++n) {
        run(n);
        ASSERT_FALSE(HasFailure()) << "cycle " << n;
    }
    ASSERT_TRUE(waitUntil("every connection and link of the first cycles to be freed", settled));
    const std::size_t heapBefore = heapBytesInUse();
    const std::size_t workingSetBefore = workingSetBytes();
    const DWORD started = GetTickCount();
    for (int n = warmUp; n < cycles; ++n) {
        run(n);
        if (HasFailure()) {
            // What the stand-in saw last tells a client's failure from its own.
            const auto lines = standInOf(n).logLines();
            for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) {
                std::printf("stand-in: %s\n", lines[i].c_str());
            }
            FAIL() << "cycle " << n;
        }
    }
    ASSERT_TRUE(waitUntil("every connection and link to be freed", settled))
        << liveConnectionCount() << " connections, " << Link::liveLinkCount() << " links left";
    const long long heapGrowth = static_cast<long long>(heapBytesInUse()) - static_cast<long long>(heapBefore);
    const long long workingSetGrowth =
        static_cast<long long>(workingSetBytes()) - static_cast<long long>(workingSetBefore);
    std::printf(
        "%d cycles in %lu ms, %d failed opens; after the first %d: heap %+lld bytes, working set %+lld "
        "bytes\n",
        cycles, static_cast<unsigned long>(GetTickCount() - started), failedOpens, warmUp, heapGrowth,
        workingSetGrowth);
    // The heap returns to where it was, but for the C runtime's and Wine's
    // own small bookkeeping; the working set, which follows pages rather
    // than bytes, gets a wider margin.
    EXPECT_LT(heapGrowth, 64 * 1024);
    EXPECT_LT(workingSetGrowth, 4 * 1024 * 1024);
    DeleteFileA("SimConnect.cfg");
}

}  // namespace
