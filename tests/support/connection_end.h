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

class ConnectionEnd {
public:
    virtual ~ConnectionEnd() = default;

    // Where a client connects, in the terms of the link's open: an address
    // family (0 for a pipe), an address, and a service (the port, or the
    // pipe's own name).
    virtual int family() const = 0;
    virtual const std::string& address() const = 0;
    virtual const std::string& service() const = 0;

    // Completes the connection a client has made; false when none came in time.
    virtual bool accept(DWORD timeoutMilliseconds) = 0;
    // The whole of `bytes`, waiting at most the time for the client (a
    // pipe) or the system's buffers (a socket) to take them.
    virtual bool write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) = 0;
    // Exactly `length` bytes; false when they do not all come in time.
    virtual bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) = 0;
    // Ends the connection in order: a socket says goodbye; a pipe breaks.
    virtual void close() = 0;
    // A socket ends abruptly with a reset; a pipe just breaks.
    virtual void abort() = 0;
    // The one call that may come from another thread than the end's user:
    // the write or read that thread waits in fails at once, and so does
    // every later one, so that the thread can be joined. The client sees
    // nothing of it; the connection stays until the end closes, aborts or
    // goes.
    virtual void interrupt() = 0;
};

struct EndShape {
    // Small, so that a large write stays pending until the client reads it.
    DWORD pipeBufferSize = 4096;
    // A socket's small writes leave at once rather than wait to be joined.
    bool sendAtOnce = false;
};

// An end that listens for one client. Its accept fails when it could not listen.
std::unique_ptr<ConnectionEnd> listenFor(Transport transport, const EndShape& shape = {});
