// Opening a pipe whose instances may all be busy, within a budget of time
// that all the pipe attempts of one establishment share (the chain tries the
// same pipe first and last): the wait the system allows a single attempt,
// and never more, however often an instance comes free only to be taken by
// someone else first. Free of Windows headers, so that the accounting is
// tested natively against a clock of the test's own.
#pragma once

#include <cstdint>

class PipeWaitBudget {
public:
    static constexpr std::uint32_t totalMilliseconds = 5000;

    std::uint32_t remaining() const { return left; }
    void spend(std::uint32_t milliseconds) { left -= milliseconds < left ? milliseconds : left; }

private:
    std::uint32_t left = totalMilliseconds;
};

enum class PipeOpen { Opened, Busy, Failed };

// open() tries once; waitForInstance(ms) waits up to ms (never 0, which
// would mean the pipe's own default time) and is true when an instance came
// free; now() is a millisecond clock that may wrap. Everything from the first
// try on is charged to the budget, the opens too: a server whose free
// instances are all taken again before this client gets one makes every
// wait succeed at once, and only the clock tells.
template <typename Open, typename Wait, typename Clock>
bool openBusyPipe(Open&& open, Wait&& waitForInstance, Clock&& now, PipeWaitBudget& budget) {
    const std::uint32_t started = now();
    bool busy = false;
    PipeOpen result;
    while ((result = open()) == PipeOpen::Busy) {
        busy = true;
        const std::uint32_t spent = now() - started;
        if (spent >= budget.remaining() || !waitForInstance(budget.remaining() - spent)) {
            break;
        }
    }
    if (busy) {
        budget.spend(now() - started);
    }
    return result == PipeOpen::Opened;
}
