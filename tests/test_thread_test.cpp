// The tests' own thread owner: a thread that its let-go does not free fails
// the test that owns it soon after, rather than hanging the program until
// its time limit.
#include "test_thread.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

TEST(TestThreadTest, AThreadItsLetGoDoesNotFreeFailsItsTestAndIsGivenUp) {
    // What the thread waits on outlives the test, since a thread given up
    // still uses it; its wait is bounded, so the thread ends in any case.
    static const UniqueEvent& never = *new UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(never);
    EXPECT_NONFATAL_FAILURE(
        {
            TestThread stuck(
                "the stuck thread", [] { WaitForSingleObject(never.get(), 60000); }, [] {});
        },
        "the stuck thread");
    // The thread given up ends now rather than at its bound.
    SetEvent(never.get());
}

TEST(TestThreadTest, AThreadItsLetGoFreesEndsWithoutAFailure) {
    const UniqueEvent letGo(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(letGo);
    bool ended = false;
    {
        TestThread waiting(
            "the waiting thread",
            [&] {
                WaitForSingleObject(letGo.get(), 60000);
                ended = true;
            },
            [&] { SetEvent(letGo.get()); });
    }
    EXPECT_TRUE(ended);
}

}  // namespace
