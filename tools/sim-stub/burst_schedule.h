// When a replay's bursts go: each is due a delay after the time it was
// scheduled from, and they go in the order they were scheduled. Free of
// Windows and of locks: the replay guards it, and the tests give it the
// times.
#pragma once

#include "recording.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

class BurstSchedule {
public:
    using Clock = std::chrono::steady_clock;

    struct Next {
        const Burst* burst = nullptr;  // the first burst, taken off: it is due
        // Otherwise how long until it is, in milliseconds rounded up, as a
        // wait takes them; INFINITE (all ones) when nothing is scheduled.
        std::uint32_t waitMilliseconds = 0xFFFFFFFF;
    };

    // The bursts stay the recording's; the schedule keeps their addresses.
    // Their delays are at most longestDelayMilliseconds, as the reader leaves
    // them, so that neither a due time nor a wait can overflow.
    void add(const std::vector<Burst>& bursts, Clock::time_point from);
    Next next(Clock::time_point now);

private:
    struct Due {
        Clock::time_point at;
        const Burst* burst;
    };

    std::deque<Due> due;
};
