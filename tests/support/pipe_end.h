// The simulator's end of one named-pipe connection: one instance of
// "\\.\pipe\<name>", overlapped, so that every wait for the client has a
// time limit and a wait that is given up leaves nothing pending.
#pragma once

#include "win32_handles.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The path a client opens for the pipe `name`.
std::string pipePath(const std::string& name);
// A pipe name that nothing else in this process uses, nor any other process.
std::string freshPipeName();

class PipeEnd {
public:
    struct Shape {
        // The buffer of each direction: a small one keeps a large write
        // pending until the client reads it.
        DWORD bufferSize = 4096;
        DWORD instances = 1;
        // Claims the name: an instance that someone else left behind makes
        // this one fail rather than share it.
        bool firstInstance = false;
    };

    PipeEnd() = default;
    // An instance waiting for a client; listening() tells whether it was made.
    PipeEnd(const std::string& name, const Shape& shape);

    bool listening() const { return static_cast<bool>(pipe); }

    // True once a client has connected, even one that has gone again since.
    // False when none came in time, or before `stop` was signalled; a client
    // that came before the stop still counts.
    bool accept(DWORD timeoutMilliseconds, HANDLE stop = nullptr);
    // The whole of `bytes`, waiting at most the time for the client to take them.
    bool write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds);
    // Exactly `length` bytes; false when they do not all come in time or the
    // client is gone first.
    bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds);
    // A pipe has no goodbye: the client's next read or write breaks, whether
    // the end closes in order or aborts.
    void close() { pipe.reset(); }
    void abort() { close(); }
    // From any thread: the call another thread waits in, and every later
    // one, gives up at once. The pipe itself stays as it is.
    void interrupt() { SetEvent(interrupted.get()); }

private:
    // Waits for a call that may have gone pending. One that does not end in
    // time, or is interrupted or stopped first, is cancelled, and waited for
    // until the system lets go of `op`: what it completed meanwhile still
    // counts.
    bool finish(OVERLAPPED& op, DWORD& count, DWORD timeoutMilliseconds, HANDLE stop = nullptr);

    UniqueFileHandle pipe;
    // Reads (and the accept) and writes have an event each, so that one
    // thread may read while another writes.
    UniqueEvent readDone;
    UniqueEvent writeDone;
    // Set once, by interrupt(), and never reset.
    UniqueEvent interrupted;
};
