#include "peer.h"

#include "loopback.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::string uniquePipeName() {
    static std::atomic<int> counter{0};
    return "tarvik-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

class PipePeer final : public Peer {
public:
    // A write waits for the client to read it: long enough for any test's
    // client to come round to it, short of a hung test.
    static constexpr DWORD writeLimitMilliseconds = 30000;

    PipePeer() {
        service = uniquePipeName();
        address = ".";
        const std::string path = "\\\\.\\pipe\\" + service;
        // Small buffers, so that a large write stays pending until it is read.
        // Overlapped, so that waiting for a client can end.
        pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    }
    ~PipePeer() override {
        close();
        CloseHandle(done);
    }

    bool accept(DWORD timeoutMilliseconds) override {
        if (pipe == INVALID_HANDLE_VALUE) {
            return false;
        }
        OVERLAPPED op{};
        op.hEvent = done;
        if (ConnectNamedPipe(pipe, &op) || GetLastError() == ERROR_PIPE_CONNECTED) {
            return true;
        }
        DWORD unused = 0;
        return GetLastError() == ERROR_IO_PENDING && finish(op, unused, timeoutMilliseconds);
    }

    bool write(const Bytes& bytes) override {
        OVERLAPPED op{};
        op.hEvent = done;
        DWORD written = 0;
        const bool ok = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &op) ||
                        (GetLastError() == ERROR_IO_PENDING && finish(op, written, writeLimitMilliseconds));
        return ok && written == bytes.size();
    }

    std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds) override {
        Bytes bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        while (bytes.size() < n) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
                return std::nullopt;
            }
            if (available == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return std::nullopt;
                }
                Sleep(1);
                continue;
            }
            Bytes chunk(std::min<std::size_t>(available, n - bytes.size()));
            OVERLAPPED op{};
            op.hEvent = done;
            DWORD count = 0;
            // What was peeked is there: the read completes without waiting.
            if (!ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &count, &op) &&
                !(GetLastError() == ERROR_IO_PENDING && finish(op, count, timeoutMilliseconds))) {
                return std::nullopt;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
        }
        return bytes;
    }

    void close() override {
        if (pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe);
            pipe = INVALID_HANDLE_VALUE;
        }
    }

    void abort() override { close(); }

private:
    // Waits for an operation that went pending; one that does not end in time
    // is cancelled, and waited for until the system lets go of `op`.
    bool finish(OVERLAPPED& op, DWORD& count, DWORD timeoutMilliseconds) {
        if (WaitForSingleObject(done, timeoutMilliseconds) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &op);
            GetOverlappedResult(pipe, &op, &count, TRUE);
            return false;
        }
        return GetOverlappedResult(pipe, &op, &count, FALSE) != FALSE;
    }

    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

}  // namespace

std::optional<Bytes> receiveExactly(SOCKET socket, std::size_t n, DWORD timeoutMilliseconds) {
    Bytes bytes(n);
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (got < n) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval wait{0, 10000};
        if (select(0, &readable, nullptr, nullptr, &wait) == 1) {
            const int count = recv(socket, reinterpret_cast<char*>(bytes.data() + got), static_cast<int>(n - got), 0);
            if (count <= 0) {
                return std::nullopt;
            }
            got += static_cast<std::size_t>(count);
        } else if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
    }
    return bytes;
}

SOCKET bindLoopback(int family, std::string& service) {
    SOCKET bound = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (bound == INVALID_SOCKET) {
        return bound;
    }
    LoopbackAddress address = loopbackAddress(family);
    if (bind(bound, address.get(), address.length) != 0 ||
        getsockname(bound, address.get(), &address.length) != 0) {
        closesocket(bound);
        return INVALID_SOCKET;
    }
    service = std::to_string(address.port());
    return bound;
}

namespace {

class SocketPeer final : public Peer {
public:
    explicit SocketPeer(int addressFamily) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        family = addressFamily;
        address = addressFamily == AF_INET ? "127.0.0.1" : "::1";
        listener = bindLoopback(addressFamily, service);
        listen(listener, 4);
    }

    ~SocketPeer() override {
        close();
        closesocket(listener);
        WSACleanup();
    }

    bool accept(DWORD timeoutMilliseconds) override {
        fd_set pending;
        FD_ZERO(&pending);
        FD_SET(listener, &pending);
        timeval wait{static_cast<long>(timeoutMilliseconds / 1000), static_cast<long>(timeoutMilliseconds % 1000) * 1000};
        if (select(0, &pending, nullptr, nullptr, &wait) != 1) {
            return false;
        }
        connection = ::accept(listener, nullptr, nullptr);
        return connection != INVALID_SOCKET;
    }

    bool write(const Bytes& bytes) override {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = send(connection, reinterpret_cast<const char*>(bytes.data() + sent),
                               static_cast<int>(bytes.size() - sent), 0);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds) override {
        return receiveExactly(connection, n, timeoutMilliseconds);
    }

    void close() override {
        if (connection != INVALID_SOCKET) {
            shutdown(connection, SD_SEND);
            closesocket(connection);
            connection = INVALID_SOCKET;
        }
    }

    void abort() override {
        if (connection != INVALID_SOCKET) {
            linger hard{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
            closesocket(connection);
            connection = INVALID_SOCKET;
        }
    }

private:
    SOCKET listener = INVALID_SOCKET;
    SOCKET connection = INVALID_SOCKET;
};

}  // namespace

std::string transportName(Transport transport) {
    switch (transport) {
    case Transport::Pipe:
        return "Pipe";
    case Transport::IPv4:
        return "IPv4";
    case Transport::IPv6:
        return "IPv6";
    }
    return "?";
}

std::unique_ptr<Peer> makePeer(Transport transport) {
    if (transport == Transport::Pipe) {
        return std::make_unique<PipePeer>();
    }
    return std::make_unique<SocketPeer>(transport == Transport::IPv4 ? AF_INET : AF_INET6);
}

bool waitUntil(const std::function<bool()>& done, DWORD timeoutMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Sleep(2);
    }
    return true;
}
