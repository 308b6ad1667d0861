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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Peer {
public:
    explicit Peer(std::unique_ptr<ConnectionEnd> end);

    // Where a client connects: address family for the link's open, address and
    // service (the port, or the pipe's own name).
    int family = 0;
    std::string address;
    std::string service;

    // Completes the server side of a connection the client has made; false
    // when no client came in time.
    bool accept(DWORD timeoutMilliseconds = 5000) { return end->accept(timeoutMilliseconds); }
    // A pipe's write waits for the client to read it: long enough for any
    // test's client to come round to it, short of a hung test.
    bool write(const Bytes& bytes) { return end->write(bytes.data(), bytes.size(), 30000); }
    // Exactly n bytes, or nothing when they do not come in time.
    std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds = 5000);
    // Ends the connection in order (a socket says goodbye; a pipe breaks).
    void close() { end->close(); }
    // A socket ends abruptly with a reset; a pipe just breaks.
    void abort() { end->abort(); }

private:
    std::unique_ptr<ConnectionEnd> end;
};

// A listening peer on a fresh pipe name or a port chosen by the system.
std::unique_ptr<Peer> makePeer(Transport transport);

// Calls `done` until it is true or the time is up; true when it became true.
bool waitUntil(const std::function<bool()>& done, DWORD timeoutMilliseconds = 5000);
