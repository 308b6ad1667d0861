// How a connection served by two threads ends: the first thread to finish
// records why, and the event it sets ends the other thread's waits.
#pragma once

#include "handles.h"
#include "stream.h"

#include <mutex>
#include <string>

class Ending {
public:
    Ending() : wake(makeEvent()) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    // For Stream::endOn.
    HANDLE event() const { return wake.get(); }

    // Records the reason, unless another came first, and wakes the other
    // thread.
    void end(const std::string& reason, DWORD error = 0);
    // The reason an operation on the side's stream gives: "SIDE closed",
    // "SIDE read failed" (or "write"), or "stopped". An operation that the
    // other thread's end cancelled adds nothing.
    void end(const IoResult& result, const char* side, const char* operation);

    // Read once both threads are done.
    const std::string& reason() const { return why; }
    DWORD error() const { return systemError; }

private:
    UniqueEvent wake;
    std::mutex mutex;  // guards what follows
    bool ended = false;
    std::string why;
    DWORD systemError = 0;
};
