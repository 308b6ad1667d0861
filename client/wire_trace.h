// What the opt-in trace says of the messages and requests that cross the
// wire: a line each, only while the trace is on; a connection's messages past
// its first ones are counted instead, so that a flood cannot make the trace
// the bottleneck (every line is a write to the file under a lock).
#pragma once

#include "message_queue.h"
#include "requests.h"
#include "trace.h"
#include "win32_handles.h"

#include <cstdint>

// One connection's messages in the trace: the first `inFull` a line each,
// the rest counted, with a line for every `summaryEvery` of them and one for
// what is left untold at the close.
class MessageTrace {
public:
    static constexpr std::uint64_t inFull = 64;
    static constexpr std::uint64_t summaryEvery = 4096;

    // Called by whoever frames or lends a message, on any thread.
    void message(const char* source, const std::uint8_t* bytes, std::uint32_t length);
    // Tells what was counted since the last summary, if anything.
    void summarize();

private:
    // They name the lock in the order they declare.
    friend class Link;
    friend class ConnectionList;
    friend class Connection;

    void tellCounted() REQUIRES(lock);

    // Taken under any lock of the connection's, the link's state lock
    // included (its close tells what was counted); takes only the trace's own.
    CriticalSection lock ACQUIRED_AFTER(ReceiveQueue::lock, MessageQueue::lock) ACQUIRED_BEFORE(traceFileLock);
    std::uint64_t seen GUARDED_BY(lock) = 0;
    std::uint64_t counted GUARDED_BY(lock) = 0;
    std::uint64_t countedBytes GUARDED_BY(lock) = 0;
};

// Tells the trace of a request built in `block` and about to leave.
void traceRequest(RequestType type, const std::uint8_t* block);
