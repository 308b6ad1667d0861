// Raw clients of the simulator's stand-in, for the tests that run it as a
// process: client ends of the test support on its pipe or loopback ports,
// which write requests byte for byte and read back exactly what arrives; the
// messages they expect; and the log's lines about one connection.
#pragma once

#include "client_end.h"
#include "deadline.h"
#include "loopback.h"
#include "sim_stub_runner.h"
#include "socket_end.h"
#include "transport.h"
#include "wire_bytes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Messages as the stand-in must write them: size, version 11, id, body.
inline const Bytes openReply = hexBytes("34010000 0B000000 02000000") + Bytes(308 - 12, 0);
inline const Bytes quitMessage = hexBytes("0C000000 0B000000 03000000");

inline Bytes eventMessage(std::uint32_t eventId, std::uint32_t eventData) {
    return hexBytes("18000000 0B000000 04000000 FFFFFFFF") + u32(eventId) + u32(eventData);
}

// The test's side of one connection, in the tests' Bytes, every wait with a
// time limit.
class RawClient {
public:
    explicit RawClient(std::unique_ptr<ClientEnd> dialled) : end(std::move(dialled)) {}

    // The whole of `bytes`, taken by the stand-in within 5 s.
    bool send(const Bytes& bytes) { return write(bytes, 5000) == ClientEnd::Outcome::Done; }
    ClientEnd::Outcome write(const Bytes& bytes, DWORD timeLimitMilliseconds) {
        return end->write(bytes.data(), bytes.size(), timeLimitMilliseconds).outcome;
    }

    // The bytes of one read; empty when the stand-in closed the connection
    // (closed() is then true), the read failed, or nothing came in time.
    Bytes readSome(DWORD timeLimitMilliseconds) {
        Bytes buffer(65536);
        const ClientEnd::Transfer read = end->readSome(buffer.data(), buffer.size(), timeLimitMilliseconds);
        lastRead = read.outcome;
        buffer.resize(read.bytes);
        return buffer;
    }
    bool closed() const { return lastRead == ClientEnd::Outcome::Closed; }

    // Reads until count bytes have come, the connection ends or the time is
    // up.
    Bytes receive(std::size_t count, DWORD timeLimitMilliseconds = 5000) {
        const Deadline deadline(timeLimitMilliseconds);
        Bytes received;
        while (received.size() < count && !deadline.passed()) {
            received = received + readSome(deadline.left());
            if (lastRead == ClientEnd::Outcome::Closed || lastRead == ClientEnd::Outcome::Failed) {
                break;
            }
        }
        return received;
    }
    Bytes receiveUntilClosed(DWORD timeLimitMilliseconds = 5000) { return receive(SIZE_MAX, timeLimitMilliseconds); }

private:
    std::unique_ptr<ClientEnd> end;
    ClientEnd::Outcome lastRead = ClientEnd::Outcome::Done;
};

// A raw client over the end; null when there is none.
inline std::unique_ptr<RawClient> rawClient(std::unique_ptr<ClientEnd> end) {
    return end ? std::make_unique<RawClient>(std::move(end)) : nullptr;
}

// A client of the stand-in by one of its endpoints; null when it has no such
// endpoint or the client cannot connect.
inline std::unique_ptr<RawClient> connectTo(const SimStubRunner& stub, Transport transport = Transport::Pipe) {
    if (transport == Transport::Pipe) {
        return rawClient(dialPipe(stub.pipePath(), 10000));
    }
    const std::optional<std::uint16_t> port = transport == Transport::IPv4 ? stub.ipv4Port() : stub.ipv6Port();
    return port ? rawClient(dialLoopback(addressFamily(transport), *port)) : nullptr;
}

// The stand-in's name for the endpoint a client came in by, as its log
// gives it: "pipe", "ipv4" or "ipv6".
inline std::string endpointName(Transport transport) {
    std::string name = transportName(transport);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

inline bool ipv6LoopbackAvailable() {
    const WinsockUse winsock;
    return winsock && LoopbackPort(AF_INET6).bound();
}

// The log's lines about one connection.
inline std::vector<std::string> connectionLines(const std::vector<std::string>& lines, int connection) {
    std::vector<std::string> mine;
    for (const auto& line : lines) {
        if (jsonField(line, "connection") == std::to_string(connection)) {
            mine.push_back(line);
        }
    }
    return mine;
}

// Once there are count of them, or after 10 s; without their times.
inline std::vector<std::string> waitForConnectionLines(const SimStubRunner& stub, int connection, std::size_t count) {
    const Deadline deadline(10000);
    for (;;) {
        auto lines = untimed(connectionLines(stub.logLines(), connection));
        if (lines.size() >= count || deadline.passed()) {
            return lines;
        }
        Sleep(10);
    }
}
