// The simulator's end of one connection of either transport, listening on a
// fresh pipe name or on a loopback port the system chose: what a test's peer
// and the benchmark's server run, over a PipeEnd or a SocketEnd.
#pragma once

#include "transport.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class ConnectionEnd {
public:
    virtual ~ConnectionEnd() = default;

    // Where a client connects, in the terms of the link's open: an address
    // family (0 for a pipe), an address, and a service (the port, or the
    // pipe's own name).
    int family = 0;
    std::string address;
    std::string service;

protected:
    ConnectionEnd(int family, std::string address, std::string service)
        : family(family), address(std::move(address)), service(std::move(service)) {}

public:
    // Completes the connection a client has made; false when none came in time.
    virtual bool accept(DWORD timeoutMilliseconds) = 0;
    // A pipe waits at most the time for the client to take the bytes; a
    // socket hands them to the system's buffers.
    virtual bool write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) = 0;
    // Exactly `length` bytes; false when they do not all come in time.
    virtual bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) = 0;
    // Ends the connection in order: a socket says goodbye; a pipe breaks.
    virtual void close() = 0;
    // A socket ends abruptly with a reset; a pipe just breaks.
    virtual void abort() = 0;
};

struct EndShape {
    // Small, so that a large write stays pending until the client reads it.
    DWORD pipeBufferSize = 4096;
    // A socket's small writes leave at once rather than wait to be joined.
    bool sendAtOnce = false;
};

// An end that listens for one client. Its accept fails when it could not listen.
std::unique_ptr<ConnectionEnd> listenFor(Transport transport, const EndShape& shape = {});
