// One time limit shared by several waits: each waits only for what is left.
#pragma once

#include <windows.h>

#include <chrono>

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
