/*
 * Queues bursts with their due times and hands them out in the order they were added.
 */
#include "burst_schedule.h"

void BurstSchedule::add(const std::vector<Burst>& bursts, Clock::time_point from) {
    for (const Burst& burst : bursts) {
        due.push_back({from + std::chrono::milliseconds(burst.delayMilliseconds), &burst});
    }
}

BurstSchedule::Next BurstSchedule::next(Clock::time_point now) {
    Next next;
    if (due.empty()) {
        return next;
    }
    // Only the front counts, so a later, shorter delay waits behind it; rounding up makes 0.3 ms a
    // 1 ms wait.
    const auto left = due.front().at - now;
    if (left <= Clock::duration::zero()) {
        next.burst = due.front().burst;
        due.pop_front();
    } else {
        next.waitMilliseconds = static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    return next;
}
