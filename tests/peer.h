// The simulator's end of a real pipe or loopback TCP connection, run by the
// test itself where it needs byte-exact control of what arrives and when.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "wire_bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class Transport { Pipe, IPv4, IPv6 };
std::string transportName(Transport transport);

class Peer {
public:
    virtual ~Peer() = default;

    // Where a client connects: address family for the link's open, address and
    // service (the port, or the pipe's own name).
    int family = 0;
    std::string address;
    std::string service;

    // Completes the server side of a connection the client has made; false
    // when no client came in time.
    virtual bool accept(DWORD timeoutMilliseconds = 5000) = 0;
    virtual bool write(const Bytes& bytes) = 0;
    // Exactly n bytes, or nothing when they do not come in time.
    virtual std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds = 5000) = 0;
    // Ends the connection in order (a socket says goodbye; a pipe breaks).
    virtual void close() = 0;
    // A socket ends abruptly with a reset; a pipe just breaks.
    virtual void abort() = 0;
};

// Exactly n bytes from a connected socket, or nothing when they do not come in time.
std::optional<Bytes> receiveExactly(SOCKET socket, std::size_t n, DWORD timeoutMilliseconds);

// A socket bound to the loopback address of the family at a port the system
// chooses, and that port as text; INVALID_SOCKET when that failed.
SOCKET bindLoopback(int family, std::string& service);

// A listening peer on a fresh pipe name or a port chosen by the system.
std::unique_ptr<Peer> makePeer(Transport transport);

// Calls `done` until it is true or the time is up; true when it became true.
bool waitUntil(const std::function<bool()>& done, DWORD timeoutMilliseconds = 5000);
