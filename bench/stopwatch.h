// Elapsed time from the performance counter.
#pragma once

#include <windows.h>

class Stopwatch {
public:
    Stopwatch() { QueryPerformanceCounter(&start); }
    double seconds() const {
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        // Ticks since construction divided by ticks per second. The frequency is queried on every
        // call.
        return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    }

private:
    // Set only by the constructor, so `seconds()` can be read repeatedly as laps.
    LARGE_INTEGER start;
};
