// The client's end of one connection to the simulator or its stand-in: a
// named pipe or a loopback socket that a test dialled, adopted so that every
// read and write has a time limit and a wait given up leaves nothing pending.
// The tests' raw clients stand on it as their peers stand on the simulator's
// ends.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ClientEnd {
public:
    enum class Outcome {
        Done,
        TimedOut,  // the time was up first: the call was cancelled
        Closed,    // the server closed or broke the connection
        Failed,    // anything else
    };
    struct Transfer {
        Outcome outcome;
        std::size_t bytes;  // moved, also by a call that did not end Done
    };

    virtual ~ClientEnd() = default;

    // The whole of `bytes`, taken by the server within the time.
    virtual Transfer write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) = 0;
    // What one read brings, at most `capacity` bytes. Done with no bytes is a
    // pipe's empty write, and means nothing.
    virtual Transfer readSome(std::uint8_t* into, std::size_t capacity, DWORD timeoutMilliseconds) = 0;
};

// Opens "\\.\pipe\<name>" as a client of the simulator does, waiting for a
// free instance while every one is busy, within the time (which must be
// finite). Null when the pipe is not there, or stays busy.
std::unique_ptr<ClientEnd> dialPipe(const std::string& path, DWORD timeoutMilliseconds);
// Connects to the loopback address of the family (AF_INET or AF_INET6) at
// the port; the end keeps Windows Sockets started for as long as it lives.
// Null when the connection is refused.
std::unique_ptr<ClientEnd> dialLoopback(int family, std::uint16_t port);
