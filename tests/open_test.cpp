// SimConnect_Open against simulator ends that the test runs itself: which
// transports an establishment tries, in which order, with which names and
// ports, and what the caller gets back. The configuration is real: the
// prefix's "SimConnect.cfg" files and registry values, put back after each
// test.
#include "connection.h"
#include "deadline.h"
#include "listeners.h"
#include "simconnect.h"
#include "test_thread.h"
#include "user_config.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr HRESULT invalidArgument = static_cast<HRESULT>(0x80070057);
constexpr HRESULT generalFailure = static_cast<HRESULT>(0x80004005);
constexpr HRESULT textTooLong = static_cast<HRESULT>(0x8007007A);

const std::string defaultPipeName = "Lockheed Martin Prepar3D\\SimConnect";

// Every connection that did not connect is disposed of with a pause this long.
constexpr long long disposalMilliseconds = 100;

// An open request: header, 256-byte name, reserved, protocol tag, version.
constexpr std::size_t openRequestSize = 16 + 256 + 4 + 4 + 16;

// What no open ever leaves in a slot: shows that a failed open wrote it.
const HANDLE untouched = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7E57));

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connection that a successful open left behind goes away only when its
// outstanding read has completed on a pool thread.
bool noConnectionLeft() {
    return waitUntil("every connection to be freed", [] { return liveConnectionCount() == 0; });
}

// Where an open was expected to fail: a connection it made all the same must
// not be left to the tests that follow.
void closeIfOpened(HRESULT result, HANDLE handle) {
    if (result == S_OK) {
        SimConnect_Close(handle);
    }
}

// The shared and user documents folders and the registry values are cleared
// for the test; only the current directory's file is written.
class UserConfigTest : public ::testing::Test {
protected:
    void writeConfig(const std::string& text) {
        std::ofstream out(files[2].path(), std::ios::binary);
        out << text;
        ASSERT_TRUE(out.flush()) << files[2].path();
    }

private:
    PrivateCurrentDirectory currentDirectory;
    ConfigFileGuard files[3] = {ConfigFileGuard(shellFolder(CSIDL_COMMON_DOCUMENTS) + "\\SimConnect.cfg"),
                                ConfigFileGuard(shellFolder(CSIDL_PERSONAL) + "\\SimConnect.cfg"),
                                ConfigFileGuard(currentDirectory.path() + "\\SimConnect.cfg")};
    RegistryGuard registry;
};

class OpenTest : public UserConfigTest {};

TEST_F(OpenTest, NullSlotOrNameIsRejectedBeforeAnyAttempt) {
    auto simulator = listenOnPipe(defaultPipeName);
    ASSERT_TRUE(simulator);
    HANDLE handle = nullptr;
    struct Case {
        const char* what;
        HANDLE* slot;
        const char* name;
    };
    for (const Case& c : {Case{"null slot", nullptr, "Tarvik"}, Case{"null name", &handle, nullptr}}) {
        const auto start = Clock::now();
        EXPECT_EQ(SimConnect_Open(c.slot, c.name, nullptr, 0, nullptr, 0), invalidArgument) << c.what;
        EXPECT_LT(millisecondsSince(start), disposalMilliseconds) << c.what;
    }
    simulator->stop();
    EXPECT_EQ(simulator->accepted(), 0);
    EXPECT_EQ(liveConnectionCount(), 0);
}

TEST_F(OpenTest, InvalidIndexIsRejectedBeforeAnyAttempt) {
    writeConfig("[SimConnect]\nProtocol=Pipe\n[SimConnect.2]\nProtocol=Pipe\n");
    auto simulator = listenOnPipe(defaultPipeName);
    ASSERT_TRUE(simulator);
    HANDLE handle = untouched;
    const auto start = Clock::now();
    const HRESULT result = SimConnect_Open(&handle, "Tarvik", nullptr, 0, nullptr, 1);
    EXPECT_LT(millisecondsSince(start), disposalMilliseconds);
    closeIfOpened(result, handle);
    EXPECT_EQ(result, invalidArgument);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(liveConnectionCount(), 0);
    simulator->stop();
    EXPECT_EQ(simulator->accepted(), 0);
}

TEST_F(OpenTest, NoSimulatorCostsFourDisposals) {
    HANDLE handle = untouched;
    const auto start = Clock::now();
    EXPECT_EQ(SimConnect_Open(&handle, "Tarvik", nullptr, 0, nullptr, 0), generalFailure);
    const long long elapsed = millisecondsSince(start);
    RecordProperty("milliseconds", std::to_string(elapsed));
    EXPECT_GE(elapsed, 4 * disposalMilliseconds);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(liveConnectionCount(), 0);
}

TEST_F(OpenTest, SimulatorOnIPv4LoopbackOnlyIsReachedInTheIPv4Step) {
    const ReservedPort nothingOnIPv6(AF_INET6);
    auto simulator = listenOnLoopback(AF_INET);
    ASSERT_TRUE(simulator);
    ASSERT_FALSE(nothingOnIPv6.service().empty());
    RegistryGuard::setText(ipv6Value, nothingOnIPv6.service());
    RegistryGuard::setText(ipv4Value, simulator->service());

    HANDLE handle = nullptr;
    const auto start = Clock::now();
    ASSERT_EQ(SimConnect_Open(&handle, "Tarvik", nullptr, 0, nullptr, 0), S_OK);
    // The pipe and IPv6 steps came first and failed.
    EXPECT_GE(millisecondsSince(start), 2 * disposalMilliseconds);
    // The connection in the slot is the IPv4 one: the open request comes here.
    const auto request = simulator->read(openRequestSize, 5000);
    EXPECT_EQ(liveConnectionCount(), 1);
    EXPECT_EQ(SimConnect_Close(handle), S_OK);
    simulator->stop();
    EXPECT_EQ(simulator->accepted(), 1);
    EXPECT_TRUE(noConnectionLeft());
    ASSERT_TRUE(request);
    EXPECT_EQ(read32(*request, 8), 0xF0000001u);
    EXPECT_EQ(Bytes(request->begin() + 16, request->begin() + 16 + 256), field("Tarvik", 256));
}

TEST_F(OpenTest, NameOf255BytesIsSentWhole) {
    auto simulator = listenOnPipe(freshPipeName());
    ASSERT_TRUE(simulator);
    writeConfig("[SimConnect.3]\nPort=" + simulator->service() + "\n");
    const std::string name(255, 'n');

    HANDLE handle = nullptr;
    ASSERT_EQ(SimConnect_Open(&handle, name.c_str(), nullptr, 0, nullptr, 3), S_OK);
    const auto request = simulator->read(openRequestSize, 5000);
    EXPECT_EQ(SimConnect_Close(handle), S_OK);
    EXPECT_TRUE(noConnectionLeft());
    ASSERT_TRUE(request);
    EXPECT_EQ(read32(*request, 0), openRequestSize);
    EXPECT_EQ(read32(*request, 8), 0xF0000001u);
    EXPECT_EQ(read32(*request, 12), 1u);
    Bytes field(name.begin(), name.end());
    field.push_back(0);
    EXPECT_EQ(Bytes(request->begin() + 16, request->begin() + 16 + 256), field);
}

TEST_F(OpenTest, NameOf256BytesFailsAfterConnecting) {
    auto simulator = listenOnPipe(freshPipeName());
    ASSERT_TRUE(simulator);
    writeConfig("[SimConnect.3]\nPort=" + simulator->service() + "\n");

    HANDLE handle = untouched;
    const HRESULT result = SimConnect_Open(&handle, std::string(256, 'n').c_str(), nullptr, 0, nullptr, 3);
    closeIfOpened(result, handle);
    EXPECT_EQ(result, textTooLong);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(noConnectionLeft());
    // It connected, and went again without sending a byte.
    EXPECT_FALSE(simulator->read(1, 2000));
    simulator->stop();
    EXPECT_EQ(simulator->accepted(), 1);
}

// ---------------------------------------------------------------------------
// The fallback chain, row by row.

// The ends an establishment can reach. Unseen stands for an attempt that none
// of them can see: a pipe on another machine, a TCP step without a port.
enum Target { ConfiguredPipe, DefaultPipe, IPv6AtPort, IPv6AtRegistryPort, IPv4AtPort, IPv4AtRegistryPort, Unseen };
constexpr Target allEnds[] = {ConfiguredPipe,     DefaultPipe, IPv6AtPort,
                              IPv6AtRegistryPort, IPv4AtPort,  IPv4AtRegistryPort};
constexpr const char* endNames[] = {"configured pipe",        "default pipe",      "[::1] at Port",
                                    "[::1] at registry port", "127.0.0.1 at Port", "127.0.0.1 at registry port"};

// A simulator that speaks first: its message may be read, and notified,
// while SimConnect_Open is still at work; the caller's event is told all the
// same, since the targets are set before the link first reads.
TEST_F(OpenTest, AMessageThatComesAtOnceIsNotified) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        auto peer = makePeer(Transport::Pipe);
        writeConfig("[SimConnect]\nPort=" + peer->service() + "\n");
        TestThread simulator(
            "the simulator",
            [&peer] {
                if (peer->accept()) {
                    peer->write(message(16, 4));
                }
            },
            [&peer] { peer->interrupt(); });
        UniqueEvent event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        HANDLE handle = nullptr;
        EXPECT_EQ(SimConnect_Open(&handle, "Tarvik", nullptr, 0, event.get(), 0), S_OK);
        EXPECT_TRUE(simulator.finish(10000)) << "the simulator accepted and sent";
        EXPECT_EQ(WaitForSingleObject(event.get(), 5000), WAIT_OBJECT_0) << "the caller's event was told";
        EXPECT_EQ(SimConnect_Close(handle), S_OK);
    }
    EXPECT_TRUE(noConnectionLeft());
}

struct ChainRow {
    const char* name;
    // The section's keys; "{pipe}", "{port6}" and "{port4}" stand for the
    // configured pipe name and the configured IPv6 and IPv4 ports.
    std::string keys;
    // Whether the registry holds the simulator's two ports.
    bool registryPorts;
    // Every step of the chain, in order.
    std::vector<Target> steps;
    // Ends that listen in no run: where name resolution takes an empty
    // address is its own business, so those rows check only that nothing
    // else is tried.
    std::vector<Target> neverListening = {};
};

std::ostream& operator<<(std::ostream& out, const ChainRow& row) {
    return out << row.name;
}

// One run's ends: each listens and counts, or refuses every client (a pipe
// that does not exist, a reserved port).
class Ends {
public:
    explicit Ends(const std::function<bool(Target)>& listening) {
        for (Target end : allEnds) {
            const bool pipe = end == ConfiguredPipe || end == DefaultPipe;
            const int family = end == IPv6AtPort || end == IPv6AtRegistryPort ? AF_INET6 : AF_INET;
            if (listening(end)) {
                listeners[end] = pipe ? listenOnPipe(end == DefaultPipe ? defaultPipeName : freshPipeName())
                                      : listenOnLoopback(family);
                services[end] = listeners[end] ? listeners[end]->service() : "";
            } else if (pipe) {
                services[end] = end == DefaultPipe ? defaultPipeName : freshPipeName();
            } else {
                reserved[end] = std::make_unique<ReservedPort>(family);
                services[end] = reserved[end]->service();
            }
        }
    }

    bool ready() const {
        return std::none_of(std::begin(services), std::end(services), [](const std::string& s) { return s.empty(); });
    }
    const std::string& service(Target end) const { return services[end]; }

    // Stops every listener; from then on the counts are final.
    void stop() {
        for (auto& listener : listeners) {
            if (listener) {
                listener->stop();
            }
        }
    }
    int accepted(Target end) const { return listeners[end] ? listeners[end]->accepted() : 0; }

private:
    std::unique_ptr<Listener> listeners[std::size(allEnds)];
    std::unique_ptr<ReservedPort> reserved[std::size(allEnds)];
    std::string services[std::size(allEnds)];
};

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

class FallbackChainTest : public UserConfigTest, public ::testing::WithParamInterface<ChainRow> {
protected:
    std::size_t firstStep(Target end) const {
        const auto& steps = GetParam().steps;
        return static_cast<std::size_t>(std::find(steps.begin(), steps.end(), end) - steps.begin());
    }
    bool neverListening(Target end) const {
        const auto& never = GetParam().neverListening;
        return std::find(never.begin(), never.end(), end) != never.end();
    }

    // One establishment with index 0. With `connecting`, that step's end is
    // expected to connect, after a disposal for each step before it;
    // without, none is, after a disposal for every step. Either way no other
    // end may see a client.
    void establish(std::optional<std::size_t> connecting, const std::function<bool(Target)>& listening) {
        const ChainRow& row = GetParam();
        Ends ends(listening);
        ASSERT_TRUE(ends.ready());
        std::string keys = replaced(row.keys, "{pipe}", ends.service(ConfiguredPipe));
        keys = replaced(keys, "{port6}", ends.service(IPv6AtPort));
        writeConfig("[SimConnect]\n" + replaced(keys, "{port4}", ends.service(IPv4AtPort)) + "\n");
        if (row.registryPorts) {
            RegistryGuard::setText(ipv6Value, ends.service(IPv6AtRegistryPort));
            RegistryGuard::setText(ipv4Value, ends.service(IPv4AtRegistryPort));
        }

        HANDLE handle = untouched;
        const auto start = Clock::now();
        const HRESULT result = SimConnect_Open(&handle, "Tarvik", nullptr, 0, nullptr, 0);
        const long long elapsed = millisecondsSince(start);
        const std::size_t disposals = connecting ? *connecting : row.steps.size();
        EXPECT_GE(elapsed, static_cast<long long>(disposals) * disposalMilliseconds);
        if (result == S_OK) {
            EXPECT_EQ(SimConnect_Close(handle), S_OK);
        }
        EXPECT_EQ(result, connecting ? S_OK : generalFailure);
        if (!connecting) {
            EXPECT_EQ(handle, nullptr);
        }
        ends.stop();
        for (Target end : allEnds) {
            const int expected = connecting && row.steps[*connecting] == end ? 1 : 0;
            EXPECT_EQ(ends.accepted(end), expected) << endNames[end];
        }
        EXPECT_TRUE(noConnectionLeft());
    }
};

TEST_P(FallbackChainTest, StepsInOrder) {
    const ChainRow& row = GetParam();
    // Each end of the chain in turn is the first that listens: it connects,
    // and no end of a later step is tried, though they all listen. An end
    // that an earlier step uses already would connect there.
    for (std::size_t step = 0; step < row.steps.size(); ++step) {
        if (row.steps[step] == Unseen || firstStep(row.steps[step]) < step) {
            continue;
        }
        SCOPED_TRACE("connecting in step " + std::to_string(step + 1));
        establish(step, [&](Target end) { return !neverListening(end) && firstStep(end) >= step; });
    }
    // With no end of the chain listening, nothing outside it is tried either.
    SCOPED_TRACE("nothing in the chain listening");
    establish(std::nullopt, [&](Target end) { return !neverListening(end) && firstStep(end) == row.steps.size(); });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FallbackChainTest,
    ::testing::Values(
        ChainRow{"PipeByConfiguredName",
                 "Protocol=Pipe\nPort={pipe}",
                 true,
                 {ConfiguredPipe, IPv6AtRegistryPort, IPv4AtRegistryPort, DefaultPipe}},
        ChainRow{"PipeOnThisMachine",
                 "Protocol=Pipe\nAddress=.",
                 true,
                 {DefaultPipe, IPv6AtRegistryPort, IPv4AtRegistryPort, DefaultPipe}},
        ChainRow{"PipeWithoutRegistryPorts", "Port={pipe}", false, {ConfiguredPipe, Unseen, Unseen, DefaultPipe}},
        ChainRow{"PipeOnAnotherMachine", "Address=TARVIK-NOWHERE\nPort={pipe}", true, {Unseen}},
        ChainRow{"IPv6Loopback",
                 "Protocol=IPv6\nAddress=::1\nPort={port6}",
                 true,
                 {IPv6AtPort, IPv4AtRegistryPort, DefaultPipe}},
        ChainRow{"IPv6LoopbackWrittenOut", "Protocol=IPv6\nAddress=0:0:0:0:0:0:0:1\nPort={port6}", true, {IPv6AtPort}},
        ChainRow{"IPv6EmptyAddress", "Protocol=IPv6\nPort={port6}", true, {Unseen}, {IPv6AtPort}},
        ChainRow{"IPv4Loopback", "Protocol=IPv4\nAddress=127.0.0.1\nPort={port4}", true, {IPv4AtPort, DefaultPipe}},
        ChainRow{"IPv4ByHostName", "Protocol=IPv4\nAddress=localhost\nPort={port4}", true, {IPv4AtPort}},
        ChainRow{"IPv4EmptyAddress", "Protocol=IPv4\nPort={port4}", true, {Unseen}, {IPv4AtPort}}),
    [](const ::testing::TestParamInfo<ChainRow>& info) { return std::string(info.param.name); });

}  // namespace
