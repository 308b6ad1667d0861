// When a replay's bursts go, on times the test gives rather than the clock's.
#include "burst_schedule.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const BurstSchedule::Clock::time_point start{};

// The longest delay a recording holds is waited for whole, and its wait fits
// what a wait of Windows takes; the reader refuses a longer one
// (sim_stub_recording_test.cpp).
TEST(SimStubScheduleTest, TheLongestDelayIsWaitedInFull) {
    const std::vector<Burst> bursts = {{longestDelayMilliseconds, {}}};
    BurstSchedule schedule;
    schedule.add(bursts, start);
    struct Case {
        BurstSchedule::Clock::duration after;
        std::uint32_t wait;  // 0: due
    };
    const Case cases[] = {
        {{}, longestDelayMilliseconds},
        {nanoseconds(1), longestDelayMilliseconds},  // rounded up
        {milliseconds(longestDelayMilliseconds - 1), 1},
        {milliseconds(longestDelayMilliseconds) - nanoseconds(1), 1},
        {milliseconds(longestDelayMilliseconds), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.count());
        const BurstSchedule::Next next = schedule.next(start + c.after);
        if (c.wait == 0) {
            EXPECT_EQ(next.burst, &bursts[0]);
        } else {
            EXPECT_EQ(next.burst, nullptr);
            EXPECT_EQ(next.waitMilliseconds, c.wait);
        }
    }
}

// A burst that is overdue still waits for those scheduled before it, as
// nothing could overtake them in the recording.
TEST(SimStubScheduleTest, BurstsGoInTheOrderScheduledEachOnceDue) {
    const std::vector<Burst> first = {{0, {}}, {30, {}}, {10, {}}};
    const std::vector<Burst> later = {{0, {}}};
    BurstSchedule schedule;
    EXPECT_EQ(schedule.next(start).waitMilliseconds, 0xFFFFFFFFu) << "nothing scheduled: no end to the wait";
    schedule.add(first, start);
    schedule.add(later, start + milliseconds(5));
    struct Step {
        milliseconds at;
        const Burst* burst;
        std::uint32_t wait;  // when no burst is due
    };
    const Step steps[] = {
        {milliseconds(0), &first[0], 0},         {milliseconds(0), nullptr, 30},   {milliseconds(29), nullptr, 1},
        {milliseconds(30), &first[1], 0},        {milliseconds(30), &first[2], 0}, {milliseconds(30), &later[0], 0},
        {milliseconds(30), nullptr, 0xFFFFFFFF},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        const BurstSchedule::Next next = schedule.next(start + step.at);
        EXPECT_EQ(next.burst, step.burst);
        if (!step.burst) {
            EXPECT_EQ(next.waitMilliseconds, step.wait);
        }
    }
}

}  // namespace
