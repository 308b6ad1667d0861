#include "socket_end.h"

#include "deadline.h"
#include "loopback.h"

namespace {

// Whether the socket has something to take (a client to accept, bytes or
// the end of the stream) within the time; INFINITE waits as long as it takes.
bool readable(SOCKET socket, DWORD timeoutMilliseconds) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket, &ready);
    timeval wait{static_cast<long>(timeoutMilliseconds / 1000), static_cast<long>(timeoutMilliseconds % 1000) * 1000};
    return select(0, &ready, nullptr, nullptr, timeoutMilliseconds == INFINITE ? nullptr : &wait) == 1;
}

}  // namespace

LoopbackPort::LoopbackPort(int family) : socket_(::socket(family, SOCK_STREAM, IPPROTO_TCP)) {
    LoopbackAddress address = loopbackAddress(family);
    if (!socket_ || bind(socket_.get(), address.get(), address.length) != 0 ||
        getsockname(socket_.get(), address.get(), &address.length) != 0) {
        socket_.reset();
        return;
    }
    service_ = std::to_string(address.port());
}

bool LoopbackPort::listen(int backlog) {
    return socket_ && ::listen(socket_.get(), backlog) == 0;
}

bool receiveExactly(SOCKET socket, std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) {
    const Deadline deadline(timeoutMilliseconds);
    for (std::size_t got = 0; got < length;) {
        if (!readable(socket, deadline.left())) {
            return false;
        }
        const int count = recv(socket, reinterpret_cast<char*>(into + got), static_cast<int>(length - got), 0);
        if (count <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(count);
    }
    return true;
}

bool SocketEnd::accept(const LoopbackPort& port, DWORD timeoutMilliseconds) {
    if (!port.bound() || !readable(port.socket(), timeoutMilliseconds)) {
        return false;
    }
    connection.reset(::accept(port.socket(), nullptr, nullptr));
    return connected();
}

void SocketEnd::sendAtOnce() {
    const BOOL on = TRUE;
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool SocketEnd::write(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t sent = 0; sent < length;) {
        const int n =
            send(connection.get(), reinterpret_cast<const char*>(bytes + sent), static_cast<int>(length - sent), 0);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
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
