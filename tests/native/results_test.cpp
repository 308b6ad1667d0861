#include "results.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Results, EachOutcomeBecomesItsOperationResult) {
    constexpr std::int32_t linkFailure = static_cast<std::int32_t>(0xC000014B);  // a broken pipe's status
    const struct {
        Outcome outcome;
        std::uint32_t result;
    } cases[] = {
        {Outcome::Success, 0},
        {Outcome::Failure, 0x80004005},
        {Outcome::BrokenLink, 0xC000014B},
        {Outcome::InvalidArgument, 0x80070057},
        {Outcome::TextTooLong, 0x8007007A},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(operationResult(c.outcome, linkFailure), static_cast<std::int32_t>(c.result))
            << static_cast<int>(c.outcome);
    }
    // Only a broken link reports the link's status; without one it is a failure.
    EXPECT_EQ(operationResult(Outcome::BrokenLink), static_cast<std::int32_t>(0x80004005));
}

}  // namespace
