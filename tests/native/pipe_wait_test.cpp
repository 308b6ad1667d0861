// The busy-pipe budget against a simulated pipe and clock: what the server
// does is scripted, and time passes only as the script says, so that the
// cases are exact and take no time at all.
#include "pipe_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A pipe server as the client sees it. Time passes in its waits (and, for a
// server that refills, a little in each open).
struct ScriptedPipe {
    std::uint32_t clock = 0xFFFFF000;   // wraps during the run
    std::uint32_t freeAt = UINT32_MAX;  // milliseconds from the start; never by default
    bool refills = false;               // each free instance is taken again before the open
    std::uint32_t refillEvery = 7;
    std::uint32_t openCost = 0;
    std::uint32_t start = clock;
    int opens = 0;
    std::vector<std::uint32_t> waits;  // what each wait asked for

    std::uint32_t elapsed() const { return clock - start; }

    bool attempt(PipeWaitBudget& budget) {
        return openBusyPipe(
            [&] {
                ++opens;
                clock += openCost;
                return !refills && elapsed() >= freeAt ? PipeOpen::Opened : PipeOpen::Busy;
            },
            [&](std::uint32_t milliseconds) {
                waits.push_back(milliseconds);
                if (refills && refillEvery <= milliseconds) {
                    clock += refillEvery;
                    return true;
                }
                if (!refills && freeAt != UINT32_MAX && freeAt - elapsed() <= milliseconds) {
                    clock = start + freeAt;
                    return true;
                }
                clock += milliseconds;
                return false;
            },
            [&] { return clock; }, budget);
    }
};

TEST(PipeWaitTest, AFreePipeOpensAtOnceAndCostsNothing) {
    ScriptedPipe pipe;
    pipe.freeAt = 0;
    PipeWaitBudget budget;
    EXPECT_TRUE(pipe.attempt(budget));
    EXPECT_EQ(pipe.opens, 1);
    EXPECT_TRUE(pipe.waits.empty());
    EXPECT_EQ(budget.remaining(), 5000u);
}

TEST(PipeWaitTest, ABusyPipeIsWaitedForAndUsedOnceFree) {
    ScriptedPipe pipe;
    pipe.freeAt = 1000;
    PipeWaitBudget budget;
    EXPECT_TRUE(pipe.attempt(budget));
    EXPECT_EQ(pipe.opens, 2);
    EXPECT_EQ(pipe.waits, std::vector<std::uint32_t>{5000});
    EXPECT_EQ(budget.remaining(), 4000u);
}

TEST(PipeWaitTest, APipeThatStaysBusyCostsTheBudgetOnceForTheWholeChain) {
    ScriptedPipe first;
    PipeWaitBudget budget;
    EXPECT_FALSE(first.attempt(budget));
    EXPECT_EQ(first.waits, std::vector<std::uint32_t>{5000});
    EXPECT_EQ(first.elapsed(), 5000u);
    EXPECT_EQ(budget.remaining(), 0u);
    // The chain's last step meets the same busy pipe: one try, no wait.
    ScriptedPipe last;
    EXPECT_FALSE(last.attempt(budget));
    EXPECT_EQ(last.opens, 1);
    EXPECT_TRUE(last.waits.empty());
    EXPECT_EQ(last.elapsed(), 0u);
}

TEST(PipeWaitTest, WhatTheFirstAttemptLeftIsAllTheLastMayWait) {
    ScriptedPipe first;
    first.freeAt = 3000;
    PipeWaitBudget budget;
    EXPECT_TRUE(first.attempt(budget));
    ScriptedPipe last;
    EXPECT_FALSE(last.attempt(budget));
    EXPECT_EQ(last.waits, std::vector<std::uint32_t>{2000});
    EXPECT_EQ(last.elapsed(), 2000u);
}

TEST(PipeWaitTest, AServerWhoseInstancesRefillEndsWithinTheBudget) {
    struct Case {
        std::uint32_t refillEvery;
        std::uint32_t openCost;
    };
    for (const Case c : {Case{7, 0}, Case{1, 0}, Case{250, 3}, Case{4999, 0}, Case{0, 1}}) {
        SCOPED_TRACE(c.refillEvery);
        ScriptedPipe pipe;
        pipe.refills = true;
        pipe.refillEvery = c.refillEvery;
        pipe.openCost = c.openCost;
        PipeWaitBudget budget;
        EXPECT_FALSE(pipe.attempt(budget));
        // Every wait succeeded, yet the whole attempt stayed within 5 s
        // plus one last open.
        EXPECT_GE(pipe.elapsed(), 5000u - c.refillEvery);
        EXPECT_LE(pipe.elapsed(), 5000u + c.openCost);
        EXPECT_EQ(budget.remaining(), 0u);
        for (const std::uint32_t asked : pipe.waits) {
            EXPECT_GT(asked, 0u) << "a wait of 0 means the pipe's default time";
        }
    }
}

}  // namespace
