#include "socket_end.h"

#include "deadline.h"
#include "loopback.h"

#include <algorithm>

namespace {

enum class Readiness { Read, Write };

// Whether the socket is ready within the time: to read (a client to accept,
// bytes or the end of the stream) or to write. The wait goes in short steps,
// between which it looks at `interrupted`, when there is one: a select
// cannot wait for an event.
bool ready(SOCKET socket, Readiness readiness, DWORD timeoutMilliseconds, HANDLE interrupted = nullptr) {
    constexpr DWORD step = 20;
    const Deadline deadline(timeoutMilliseconds);
    for (;;) {
        if (interrupted && WaitForSingleObject(interrupted, 0) == WAIT_OBJECT_0) {
            return false;
        }
        fd_set sockets;
        FD_ZERO(&sockets);
        FD_SET(socket, &sockets);
        const DWORD now = std::min(deadline.left(), step);
        timeval wait{0, static_cast<long>(now) * 1000};
        const int found = readiness == Readiness::Read ? select(0, &sockets, nullptr, nullptr, &wait)
                                                       : select(0, nullptr, &sockets, nullptr, &wait);
        if (found != 0) {
            return found == 1;
        }
        if (deadline.left() == 0) {
            return false;
        }
    }
}

// Exactly `length` bytes, or false; see receiveExactly. A socket that does
// not block may find nothing where select saw something: it waits again.
bool receiveAll(SOCKET socket, std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds, HANDLE interrupted) {
    const Deadline deadline(timeoutMilliseconds);
    for (std::size_t got = 0; got < length;) {
        if (!ready(socket, Readiness::Read, deadline.left(), interrupted)) {
            return false;
        }
        const int count = recv(socket, reinterpret_cast<char*>(into + got), static_cast<int>(length - got), 0);
        if (count > 0) {
            got += static_cast<std::size_t>(count);
        } else if (count == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;  // the end of the stream, or a failure
        }
    }
    return true;
}

}  // namespace

LoopbackPort::LoopbackPort(int family) : boundSocket(::socket(family, SOCK_STREAM, IPPROTO_TCP)) {
    LoopbackAddress address = loopbackAddress(family);
    if (!boundSocket || bind(boundSocket.get(), address.get(), address.length) != 0 ||
        getsockname(boundSocket.get(), address.get(), &address.length) != 0) {
        boundSocket.reset();
        return;
    }
    portText = std::to_string(address.port());
}

bool LoopbackPort::listen(int backlog) {
    return boundSocket && ::listen(boundSocket.get(), backlog) == 0;
}

bool receiveExactly(SOCKET socket, std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) {
    return receiveAll(socket, into, length, timeoutMilliseconds, nullptr);
}

bool SocketEnd::accept(const LoopbackPort& port, DWORD timeoutMilliseconds) {
    if (!port.bound() || !ready(port.socket(), Readiness::Read, timeoutMilliseconds)) {
        return false;
    }
    connection.reset(::accept(port.socket(), nullptr, nullptr));
    // Without blocking, a send takes what the buffers have room for and no
    // more, so that a write can give up in time.
    u_long nonBlocking = 1;
    if (!connection || ioctlsocket(connection.get(), FIONBIO, &nonBlocking) != 0) {
        connection.reset();
        return false;
    }
    interrupted.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    return static_cast<bool>(interrupted);
}

void SocketEnd::sendAtOnce() {
    const BOOL on = TRUE;
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool SocketEnd::write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) {
    const Deadline deadline(timeoutMilliseconds);
    for (std::size_t sent = 0; sent < length;) {
        if (!ready(connection.get(), Readiness::Write, deadline.left(), interrupted.get())) {
            return false;
        }
        const int n =
            send(connection.get(), reinterpret_cast<const char*>(bytes + sent), static_cast<int>(length - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
    }
    return true;
}

bool SocketEnd::readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) {
    return receiveAll(connection.get(), into, length, timeoutMilliseconds, interrupted.get());
}

void SocketEnd::close() {
    if (connection) {
        shutdown(connection.get(), SD_SEND);
        connection.reset();
    }
}

void SocketEnd::abort() {
    if (connection) {
        // No lingering: the close resets the connection.
        const linger hard{1, 0};
        setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
        connection.reset();
    }
}
