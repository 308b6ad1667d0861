// The simulator's end of a real pipe or loopback TCP connection, run by the
// test itself where it needs byte-exact control of what arrives and when: a
// ConnectionEnd of the test support, in the tests' Bytes.
#pragma once

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "connection_end.h"
#include "transport.h"
#include "wire_bytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class Peer {
public:
    explicit Peer(std::unique_ptr<ConnectionEnd> end) : end(std::move(end)) {}

    // Where a client connects: address family for the link's open, address and
    // service (the port, or the pipe's own name).
    int family() const { return end->family(); }
    const std::string& address() const { return end->address(); }
    const std::string& service() const { return end->service(); }

    // Completes the server side of a connection the client has made; false
    // when no client came in time.
    bool accept(DWORD timeoutMilliseconds = 5000) { return end->accept(timeoutMilliseconds); }
    // Waits for the client (a pipe) or the system's buffers (a socket) to
    // take the bytes: long enough for any test's client to come round to
    // it, short of a hung test.
    bool write(const Bytes& bytes) { return end->write(bytes.data(), bytes.size(), 30000); }
    // Exactly n bytes, or nothing when they do not come in time.
    std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds = 5000);
    // Ends the connection in order (a socket says goodbye; a pipe breaks).
    void close() { end->close(); }
    // A socket ends abruptly with a reset; a pipe just breaks.
    void abort() { end->abort(); }
    // From another thread: the write or read the peer's own thread waits in
    // gives up at once, as does every later one (ConnectionEnd::interrupt).
    void interrupt() { end->interrupt(); }

private:
    std::unique_ptr<ConnectionEnd> end;
};

// A listening peer on a fresh pipe name or a port chosen by the system.
std::unique_ptr<Peer> makePeer(Transport transport);
