// Time limits for waits: one limit shared by several waits, each waiting
// only for what is left, and a wait for a condition that says what it waited
// for when it gives up.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>

class Deadline {
public:
    // INFINITE never passes.
    explicit Deadline(DWORD milliseconds)
        : forever(milliseconds == INFINITE), end(Clock::now() + std::chrono::milliseconds(milliseconds)) {}

    DWORD left() const {
        if (forever) {
            return INFINITE;
        }
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        return rest > 0 ? static_cast<DWORD>(rest) : 0;
    }
    bool passed() const { return !forever && Clock::now() > end; }

private:
    using Clock = std::chrono::steady_clock;
    bool forever;
    Clock::time_point end;
};

// Asks `done` until it holds or the time is up; true when it held. A wait
// that gives up says so on the output, naming `what` it waited for, wherever
// its result goes next: into an assertion, or into a flag a callback sets.
inline bool waitUntil(const char* what, const std::function<bool()>& done, DWORD timeoutMilliseconds = 5000) {
    const Deadline deadline(timeoutMilliseconds);
    while (!done()) {
        if (deadline.passed()) {
            std::printf("gave up after %lu ms waiting for %s\n", static_cast<unsigned long>(timeoutMilliseconds), what);
            std::fflush(stdout);
            return false;
        }
        Sleep(2);
    }
    return true;
}
