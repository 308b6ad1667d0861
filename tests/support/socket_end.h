// The simulator's end of one loopback TCP connection, and the port it is
// accepted from. Windows Sockets must be started while either lives
// (WinsockUse).
#pragma once

#include "win32_handles.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A socket bound to the loopback address of the family at a port the system
// chooses. Every connection to it is refused until it listens, and nobody
// else can take the port meanwhile.
class LoopbackPort {
public:
    explicit LoopbackPort(int family);

    bool bound() const { return static_cast<bool>(socket_); }
    bool listen(int backlog);
    SOCKET socket() const { return socket_.get(); }
    // The socket, now the caller's to close.
    SOCKET release() { return socket_.release(); }
    // The port as text.
    const std::string& service() const { return service_; }

private:
    UniqueSocket socket_;
    std::string service_;
};

// Exactly `length` bytes from a connected socket; false when they do not all
// come in time or the connection ends first.
bool receiveExactly(SOCKET socket, std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds);

class SocketEnd {
public:
    SocketEnd() = default;
    SocketEnd(SocketEnd&&) = default;
    SocketEnd& operator=(SocketEnd&&) = default;
    // An end that goes says goodbye, as close() does.
    ~SocketEnd() { close(); }

    // Takes the next client of a listening `port`; false when none came in time.
    bool accept(const LoopbackPort& port, DWORD timeoutMilliseconds);
    bool connected() const { return static_cast<bool>(connection); }
    // Small writes leave at once rather than wait to be joined by more.
    void sendAtOnce();
    // The whole of `bytes`. The system takes them into its buffers, so a
    // send waits only while those are full.
    bool write(const std::uint8_t* bytes, std::size_t length);
    bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) {
        return receiveExactly(connection.get(), into, length, timeoutMilliseconds);
    }
    // In order: the client reads the end of the stream after everything sent.
    void close();
    // A reset: the client's next call fails.
    void abort();

private:
    UniqueSocket connection;
};
