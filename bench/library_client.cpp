/*
 * Measures the client library on a ServerEnd's connection: a receive run, a send run and round
 * trips. Each method gives the server its job before the timed loop and reports a time only if
 * `server.waitDone()` also succeeds. Incoming messages are handed by `SimConnect_CallDispatch` to
 * `countMessage`, which adds them to a `Tally` on the caller's stack. Callers check `connected()`
 * first, because the methods never test it themselves.
 */
#include "library_client.h"

#include "allocation_count.h"
#include "connection.h"
#include "stopwatch.h"

namespace {

constexpr std::uint32_t textLength = 64;
// The size of one text request: 32 bytes plus the 64-byte text, 96 in all.
constexpr std::uint32_t textRequestBytes = 32 + textLength;
// Used only to tell the server how many bytes to drain for each flight load.
constexpr std::uint32_t flightLoadRequestBytes = 276;
const char flightPath[] = "C:\\Flights\\bench.fxml";

struct Tally {
    std::uint64_t bytes = 0;
    std::uint32_t messages = 0;
};

// Dispatch callback: `context` is the `Tally` passed to `SimConnect_CallDispatch`. Each call
// counts one message and its `size` bytes.
void CALLBACK countMessage(MessageHeader*, DWORD size, void* context) {
    auto* tally = static_cast<Tally*>(context);
    tally->bytes += size;
    ++tally->messages;
}

}  // namespace

LibraryClient::LibraryClient(ServerEnd& end) : server(end) {
    // An unnamed auto-reset event, so each successful wait consumes one signal.
    event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    connection = new Connection(server.transport() == Transport::Pipe ? LinkKind::Pipe : LinkKind::Socket);
    // Because of `&&`, `server.accept()` runs only after `open` has succeeded. `isConnected` is
    // true only when both succeed.
    isConnected = connection->open(server.family(), server.address().c_str(), server.service().c_str(), 0x100000,
                                   true) == Outcome::Success &&
                  server.accept();
}

LibraryClient::~LibraryClient() {
    SimConnect_Close(connection->handle());
}

double LibraryClient::receive(std::uint32_t size, std::uint32_t count, bool withEvent, std::uint64_t& allocations) {
    // Without an event, nothing is waited on, and the loop below polls `SimConnect_CallDispatch`
    // until enough messages are counted.
    connection->setNotifyTargets(nullptr, 0, withEvent ? event.get() : nullptr);
    Tally tally;
    // The count covers every thread, so allocations made by the server's stream job are included
    // too.
    const std::uint64_t allocatedBefore = allocationCount();
    const Stopwatch watch;
    server.stream(size, count);
    while (tally.messages < count) {
        // Each wait is limited to 60 seconds; a timeout returns -1.
        if (withEvent && WaitForSingleObject(event.get(), 60000) != WAIT_OBJECT_0) {
            return -1;
        }
        if (SimConnect_CallDispatch(connection->handle(), countMessage, &tally) != 0) {
            return -1;
        }
    }
    const double seconds = watch.seconds();
    allocations = allocationCount() - allocatedBefore;
    connection->setNotifyTargets(nullptr, 0, nullptr);
    // Signals of messages already dispatched would wake the next run early.
    ResetEvent(event.get());
    // A run succeeds only if every byte arrived. For example, size 256 and count 4096 must total
    // 1,048,576 bytes, and the server job must also have ended well.
    return server.waitDone() && tally.bytes == static_cast<std::uint64_t>(size) * count ? seconds : -1;
}

std::vector<std::vector<std::uint8_t>> LibraryClient::sendWrites(std::uint32_t requests) {
    std::vector<std::vector<std::uint8_t>> writes;
    for (std::uint32_t i = 0; i < requests; ++i) {
        // Even indices are text requests and odd ones flight loads, in the same order `send()`
        // issues them. The contents are filler; only the sizes matter.
        writes.emplace_back(i % 2 == 0 ? textRequestBytes : flightLoadRequestBytes, std::uint8_t{1});
    }
    return writes;
}

double LibraryClient::send(std::uint32_t requests) {
    std::uint64_t total = 0;
    for (const auto& one : sendWrites(requests)) {
        total += one.size();
    }
    // The string is shorter than 64 bytes, so the rest of the array is zero-filled.
    char text[textLength] = "The benchmark's text, sixty-four bytes long with its padding.";
    // The drain job is queued before the clock starts, so its setup is not timed.
    server.drain(total);
    const Stopwatch watch;
    for (std::uint32_t i = 0; i < requests; ++i) {
        const HRESULT result = i % 2 == 0 ? SimConnect_Text(connection->handle(), 0, 1.0f, 0, textLength, text)
                                          : SimConnect_FlightLoad(connection->handle(), flightPath);
        if (result != 0) {
            return -1;
        }
    }
    return server.waitDone() ? watch.seconds() : -1;
}

std::vector<double> LibraryClient::roundTrips(std::uint32_t rounds) {
    connection->setNotifyTargets(nullptr, 0, event.get());
    Tally tally;
    std::vector<double> times;
    // The server reads one 276-byte request and writes one 24-byte message back per round.
    server.answer(subscriptionSize, rounds);
    for (std::uint32_t round = 0; round < rounds; ++round) {
        const Stopwatch watch;
        if (SimConnect_SubscribeToSystemEvent(connection->handle(), 1, "SimStart") != 0) {
            return {};
        }
        // Dispatches until `round + 1` messages have been counted. A wake that dispatches nothing
        // simply waits again.
        while (tally.messages <= round) {
            if (WaitForSingleObject(event.get(), 60000) != WAIT_OBJECT_0 ||
                SimConnect_CallDispatch(connection->handle(), countMessage, &tally) != 0) {
                return {};
            }
        }
        times.push_back(watch.seconds());
    }
    connection->setNotifyTargets(nullptr, 0, nullptr);
    return server.waitDone() ? times : std::vector<double>{};
}
