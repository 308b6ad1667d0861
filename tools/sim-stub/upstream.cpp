#include "upstream.h"

#include <string>

namespace {

// As long as a client of the simulator waits for a busy pipe.
constexpr DWORD busyPipeWaitMilliseconds = 5000;

Failure unreachable(DWORD error) {
    return Failure{"simulator unreachable", error};
}

Result<std::unique_ptr<Stream>> openPipe(const std::string& path, HANDLE stopping) {
    DWORD error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Identification only: whatever serves that pipe name learns who
        // connects, but cannot act as the user (Wine ignores the level).
        UniqueFileHandle pipe(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                          nullptr));
        if (pipe) {
            return std::unique_ptr<Stream>(std::make_unique<PipeStream>(std::move(pipe), stopping));
        }
        error = GetLastError();
        if (error != ERROR_PIPE_BUSY || !WaitNamedPipeA(path.c_str(), busyPipeWaitMilliseconds)) {
            return unreachable(error);
        }
    }
    return unreachable(error);
}

// Connects without blocking, so that the stand-in's stop ends the wait, and
// hands the socket on in blocking mode for the stream's overlapped calls.
Result<std::unique_ptr<Stream>> openSocket(const Upstream& upstream, HANDLE stopping) {
    const int family = upstream.kind == Upstream::Kind::IPv6 ? AF_INET6 : AF_INET;
    const std::string host = !upstream.host.empty() ? upstream.host : family == AF_INET6 ? "::1" : "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host.c_str(), std::to_string(upstream.port).c_str(), &hints, &found)) {
        return unreachable(static_cast<DWORD>(failed));
    }
    const AddressList addresses(found);
    UniqueSocket socket(::socket(family, SOCK_STREAM, IPPROTO_TCP));
    UniqueEvent connected = makeEvent();
    if (!socket || WSAEventSelect(socket.get(), connected.get(), FD_CONNECT) != 0) {
        return unreachable(static_cast<DWORD>(WSAGetLastError()));
    }
    if (connect(socket.get(), found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        const DWORD error = static_cast<DWORD>(WSAGetLastError());
        if (error != WSAEWOULDBLOCK) {
            return unreachable(error);
        }
        const HANDLE objects[] = {connected.get(), stopping};
        if (WaitForMultipleObjects(2, objects, FALSE, INFINITE) != WAIT_OBJECT_0) {
            return unreachable(WSAEINTR);
        }
        WSANETWORKEVENTS events{};
        WSAEnumNetworkEvents(socket.get(), connected.get(), &events);
        if (events.iErrorCode[FD_CONNECT_BIT] != 0) {
            return unreachable(static_cast<DWORD>(events.iErrorCode[FD_CONNECT_BIT]));
        }
    }
    WSAEventSelect(socket.get(), nullptr, 0);
    u_long nonBlocking = 0;
    ioctlsocket(socket.get(), FIONBIO, &nonBlocking);
    // What a read brought goes on at once, as one segment where it fits.
    const BOOL noDelay = TRUE;
    setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return std::unique_ptr<Stream>(std::make_unique<SocketStream>(std::move(socket), stopping));
}

}  // namespace

Result<std::unique_ptr<Stream>> connectUpstream(const Upstream& upstream, HANDLE stopping) {
    if (upstream.kind == Upstream::Kind::Pipe) {
        return openPipe(upstream.pipePath, stopping);
    }
    return openSocket(upstream, stopping);
}
