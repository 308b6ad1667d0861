// One connection's byte stream: a client's pipe instance or accepted socket,
// or the stand-in's own connection to the simulator it forwards to. Reads and
// writes are overlapped and each wait also ends when the stand-in stops, so
// that no peer, however silent or slow, can hold the stand-in up.
#pragma once

#include "handles.h"

#include <cstdint>

struct IoResult {
    enum class Outcome {
        Done,        // bytes transferred (at least one)
        PeerClosed,  // the client closed its end
        Stopped,     // the stand-in is stopping, or the connection ending; the operation was cancelled
        Failed,      // error holds the system's or Windows Sockets' code
    };
    Outcome outcome = Outcome::Done;
    DWORD bytes = 0;
    DWORD error = 0;
};

// One thread may read while another writes; each direction has an event of
// its own, and a thread cancels only the operations it issued.
class Stream {
public:
    explicit Stream(HANDLE stopping) : stopping(stopping) {}
    virtual ~Stream() = default;
    // Some bytes, at most capacity.
    virtual IoResult read(std::uint8_t* into, DWORD capacity) = 0;
    // All length bytes, or the reason why not.
    virtual IoResult write(const std::uint8_t* bytes, DWORD length) = 0;

    // A second event that ends every wait as the stand-in's stop does: a
    // connection served by two threads ends both when either is done. Set
    // before the threads start; null for none.
    void endOn(HANDLE event) { ending = event; }

protected:
    // Waits for the operation's event; false on the stop, on the ending or
    // when the time is up.
    bool await(HANDLE done, DWORD timeoutMilliseconds) const;

private:
    HANDLE stopping;
    HANDLE ending = nullptr;
};

// Either end of a connected pipe instance. Closing it leaves what was written
// readable by the other end, which then sees the pipe broken.
class PipeStream : public Stream {
public:
    PipeStream(UniqueFileHandle pipe, HANDLE stopping);
    IoResult read(std::uint8_t* into, DWORD capacity) override;
    IoResult write(const std::uint8_t* bytes, DWORD length) override;

private:
    IoResult complete(OVERLAPPED& overlapped);

    UniqueFileHandle pipe;
    UniqueEvent readDone;
    UniqueEvent writeDone;
};

// A connected TCP socket.
class SocketStream : public Stream {
public:
    SocketStream(UniqueSocket socket, HANDLE stopping);
    // Sends the end of the stream and then reads and drops what the peer
    // still sends, for a short while or until it closes: a socket closed with
    // unread data resets the connection, and a reset may throw away answers
    // that the peer has not read yet. The ending event, set by then, does not
    // cut this short.
    ~SocketStream() override;
    IoResult read(std::uint8_t* into, DWORD capacity) override;
    IoResult write(const std::uint8_t* bytes, DWORD length) override;

private:
    IoResult complete(WSAOVERLAPPED& overlapped, DWORD timeoutMilliseconds);
    IoResult receive(std::uint8_t* into, DWORD capacity, DWORD timeoutMilliseconds);

    UniqueSocket socket;
    UniqueEvent readDone;
    UniqueEvent writeDone;
};
