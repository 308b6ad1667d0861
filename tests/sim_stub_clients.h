// Raw clients of the simulator's stand-in, for the tests that run it as a
// process: a named pipe and loopback sockets that write requests byte for
// byte and read back exactly what arrives, and the messages they expect.
#pragma once

#include "loopback.h"
#include "sim_stub_runner.h"
#include "win32_handles.h"
#include "wire_bytes.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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

// The test's side of one connection, read with a time limit on every wait.
class RawClient {
public:
    virtual ~RawClient() = default;
    virtual bool send(const Bytes& bytes) = 0;
    // The bytes of one read; empty when the stand-in closed the connection
    // (closed() is then true) or nothing came in time.
    virtual Bytes readSome(DWORD timeLimitMilliseconds) = 0;

    bool closed() const { return closed_; }

    // Reads until count bytes have come, the connection closes or the time
    // is up.
    Bytes receive(std::size_t count, DWORD timeLimitMilliseconds = 5000) {
        Bytes received;
        const DWORD start = GetTickCount();
        while (received.size() < count && !closed_) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= timeLimitMilliseconds) {
                break;
            }
            received = received + readSome(timeLimitMilliseconds - elapsed);
        }
        return received;
    }

    Bytes receiveUntilClosed(DWORD timeLimitMilliseconds = 5000) { return receive(SIZE_MAX, timeLimitMilliseconds); }

protected:
    bool closed_ = false;
};

class PipeClient : public RawClient {
public:
    // Waits for a free instance as a client of the simulator would.
    static std::unique_ptr<PipeClient> connect(const std::string& path) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            UniqueFileHandle pipe(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OVERLAPPED, nullptr));
            if (pipe) {
                return std::unique_ptr<PipeClient>(new PipeClient(std::move(pipe)));
            }
            if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeA(path.c_str(), 5000)) {
                return nullptr;
            }
        }
        return nullptr;
    }
    HANDLE handle() const { return pipe_.get(); }

    bool send(const Bytes& bytes) override {
        OVERLAPPED overlapped{};
        overlapped.hEvent = done_.get();
        DWORD written = 0;
        if (!WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (WaitForSingleObject(done_.get(), 5000) != WAIT_OBJECT_0) {
            CancelIo(pipe_.get());
        }
        return GetOverlappedResult(pipe_.get(), &overlapped, &written, TRUE) && written == bytes.size();
    }

    Bytes readSome(DWORD timeLimitMilliseconds) override {
        Bytes buffer(65536);
        OVERLAPPED overlapped{};
        overlapped.hEvent = done_.get();
        if (!ReadFile(pipe_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                closed_ = true;
                return {};
            }
        }
        if (WaitForSingleObject(done_.get(), timeLimitMilliseconds) != WAIT_OBJECT_0) {
            CancelIo(pipe_.get());
        }
        DWORD count = 0;
        if (!GetOverlappedResult(pipe_.get(), &overlapped, &count, TRUE)) {
            closed_ = GetLastError() == ERROR_BROKEN_PIPE;
            return {};
        }
        buffer.resize(count);
        return buffer;
    }

private:
    explicit PipeClient(UniqueFileHandle pipe)
        : pipe_(std::move(pipe)), done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    UniqueFileHandle pipe_;
    UniqueEvent done_;
};

class SocketClient : public RawClient {
public:
    static std::unique_ptr<SocketClient> connect(int family, std::uint16_t port) {
        static const bool started = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!started) {
            return nullptr;
        }
        UniqueSocket socket(::socket(family, SOCK_STREAM, IPPROTO_TCP));
        LoopbackAddress address = loopbackAddress(family, port);
        if (!socket || ::connect(socket.get(), address.get(), address.length) != 0) {
            return nullptr;
        }
        return std::unique_ptr<SocketClient>(new SocketClient(std::move(socket)));
    }

    bool send(const Bytes& bytes) override {
        return ::send(socket_.get(), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0) ==
               static_cast<int>(bytes.size());
    }

    Bytes readSome(DWORD timeLimitMilliseconds) override {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_.get(), &readable);
        timeval limit{static_cast<long>(timeLimitMilliseconds / 1000),
                      static_cast<long>(timeLimitMilliseconds % 1000 * 1000)};
        if (select(0, &readable, nullptr, nullptr, &limit) != 1) {
            return {};
        }
        Bytes buffer(65536);
        const int count =
            recv(socket_.get(), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
        if (count <= 0) {
            closed_ = true;
            return {};
        }
        buffer.resize(static_cast<std::size_t>(count));
        return buffer;
    }

private:
    explicit SocketClient(UniqueSocket socket) : socket_(std::move(socket)) {}
    UniqueSocket socket_;
};

enum class Endpoint { Pipe, IPv4, IPv6 };

inline const char* endpointName(Endpoint endpoint) {
    return endpoint == Endpoint::Pipe ? "pipe" : endpoint == Endpoint::IPv4 ? "ipv4" : "ipv6";
}

inline std::unique_ptr<RawClient> connectTo(const SimStubRunner& stub, Endpoint endpoint = Endpoint::Pipe) {
    switch (endpoint) {
    case Endpoint::Pipe: return PipeClient::connect(stub.pipePath());
    case Endpoint::IPv4: return stub.ipv4Port() ? SocketClient::connect(AF_INET, *stub.ipv4Port()) : nullptr;
    case Endpoint::IPv6: return stub.ipv6Port() ? SocketClient::connect(AF_INET6, *stub.ipv6Port()) : nullptr;
    }
    return nullptr;
}

inline bool ipv6LoopbackAvailable() {
    const WinsockUse winsock;
    const UniqueSocket probe(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    LoopbackAddress address = loopbackAddress(AF_INET6);
    return probe && bind(probe.get(), address.get(), address.length) == 0;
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
    const DWORD start = GetTickCount();
    for (;;) {
        auto lines = untimed(connectionLines(stub.logLines(), connection));
        if (lines.size() >= count || GetTickCount() - start >= 10000) {
            return lines;
        }
        Sleep(10);
    }
}
