// One client's byte stream, a pipe instance or an accepted socket. Reads and
// writes are overlapped and each wait also ends when the stand-in stops, so
// that no client, however silent or slow, can hold the stand-in up.
#pragma once

#include "handles.h"

#include <cstdint>

struct IoResult {
    enum class Outcome {
        Done,        // bytes transferred (at least one)
        PeerClosed,  // the client closed its end
        Stopped,     // the stand-in is stopping; the operation was cancelled
        Failed,      // error holds the system's or Windows Sockets' code
    };
    Outcome outcome = Outcome::Done;
    DWORD bytes = 0;
    DWORD error = 0;
};

class Stream {
public:
    virtual ~Stream() = default;
    // Some bytes, at most capacity.
    virtual IoResult read(std::uint8_t* into, DWORD capacity) = 0;
    // All length bytes, or the reason why not.
    virtual IoResult write(const std::uint8_t* bytes, DWORD length) = 0;
};

// The server end of a connected pipe instance. Closing it leaves what was
// written readable by the client, which then sees the pipe broken.
class PipeStream : public Stream {
public:
    PipeStream(UniqueFileHandle pipe, HANDLE stopping);
    IoResult read(std::uint8_t* into, DWORD capacity) override;
    IoResult write(const std::uint8_t* bytes, DWORD length) override;

private:
    IoResult complete(OVERLAPPED& overlapped);

    UniqueFileHandle pipe_;
    UniqueEvent done_;
    HANDLE stopping_;
};

// An accepted TCP connection.
class SocketStream : public Stream {
public:
    SocketStream(UniqueSocket socket, HANDLE stopping);
    // Sends the end of the stream and then reads and drops what the client
    // still sends, for a short while or until it closes: a socket closed with
    // unread data resets the connection, and a reset may throw away answers
    // that the client has not read yet.
    ~SocketStream() override;
    IoResult read(std::uint8_t* into, DWORD capacity) override;
    IoResult write(const std::uint8_t* bytes, DWORD length) override;

private:
    IoResult complete(WSAOVERLAPPED& overlapped, DWORD timeoutMilliseconds);
    IoResult receive(std::uint8_t* into, DWORD capacity, DWORD timeoutMilliseconds);

    UniqueSocket socket_;
    UniqueEvent done_;
    HANDLE stopping_;
};
