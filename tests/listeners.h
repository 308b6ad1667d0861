// Simulator ends that only count who came: a named-pipe server and loopback
// TCP listeners, each accepting on a thread of its own for as long as it
// lives, so that a test can tell which transports a client tried and in which
// step it connected. A reserved port stands in for a simulator that is not
// there.
#pragma once

#include "loopback.h"
#include "peer.h"
#include "pipe_end.h"
#include "socket_end.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class Listener {
public:
    virtual ~Listener() = default;

    // Stops accepting. Every client that connected before is counted, even
    // one the accepting thread had not got to yet.
    virtual void stop() = 0;
    // Exactly n bytes from the first connection accepted, or nothing when they
    // do not come in time or the client is gone.
    virtual std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds) = 0;

    int accepted() const { return acceptedCount.load(); }
    // The pipe's own name, or the port as text.
    const std::string& service() const { return serviceText; }

protected:
    std::atomic<int> acceptedCount{0};
    std::string serviceText;
};

// A server on "\\.\pipe\<name>" that always keeps an instance waiting, so no
// client is ever told that the pipe is busy. Null when the name is taken.
std::unique_ptr<Listener> listenOnPipe(const std::string& name);
// A listener on 127.0.0.1 (AF_INET) or ::1 (AF_INET6) at a port the system
// chooses. Null when it cannot listen.
std::unique_ptr<Listener> listenOnLoopback(int family);

// A loopback port that is bound and never listens: every connection to it is
// refused, and nobody else can take it while the test counts on that.
class ReservedPort {
public:
    explicit ReservedPort(int family) : port(family) {}

    const std::string& service() const { return port.service(); }

private:
    // Declared first: Windows Sockets outlives the socket.
    WinsockUse winsock;
    LoopbackPort port;
};
