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

    bool bound() const { return static_cast<bool>(boundSocket); }
    bool listen(int backlog);
    SOCKET socket() const { return boundSocket.get(); }
    // The socket, now the caller's to close.
    SOCKET release() { return boundSocket.release(); }
    // The port as text.
    const std::string& service() const { return portText; }

private:
    UniqueSocket boundSocket;
    std::string portText;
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
    // The whole of `bytes`, waiting at most the time for the system's
    // buffers to take them: a client that stops reading fills them.
    bool write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds);
    bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds);
    // In order: the client reads the end of the stream after everything sent.
    void close();
    // A reset: the client's next call fails.
    void abort();
    // From any thread: the write or read another thread waits in, and every
    // later one, gives up at once. The connection itself stays as it is.
    void interrupt() { SetEvent(interrupted.get()); }

private:
    UniqueSocket connection;
    // Set once, by interrupt(), and never reset; made with the connection.
    UniqueEvent interrupted;
};
