/*
 * Checks boundedCopy and boundedFormat. A size of zero is refused with the destination untouched,
 * and so is a formatting size of 0x80000000. Text that fits is written whole. Longer text is cut
 * to size minus one characters, terminated, and reported as TextTooLong.
 */
#include "bounded_text.h"
#include "results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BoundedCopy, FitsCutsOrRefuses) {
    char field[4];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(boundedCopy(field, 0, "abc"), Outcome::InvalidArgument);
    EXPECT_EQ(field[0], 'x');

    EXPECT_EQ(boundedCopy(field, 4, "abc"), Outcome::Success);
    EXPECT_STREQ(field, "abc");
    // Size 3 holds two characters and the terminator, so "abc" is cut to "ab".
    EXPECT_EQ(boundedCopy(field, 3, "abc"), Outcome::TextTooLong);
    EXPECT_STREQ(field, "ab");
    EXPECT_EQ(boundedCopy(field, 1, "abc"), Outcome::TextTooLong);
    EXPECT_STREQ(field, "");
    EXPECT_EQ(boundedCopy(field, 4, ""), Outcome::Success);
    EXPECT_STREQ(field, "");
}

TEST(BoundedFormat, FitsCutsOrRefuses) {
    char field[8];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(boundedFormat(field, 0, "%s", "a"), Outcome::InvalidArgument);
    EXPECT_EQ(boundedFormat(field, 0x80000000u, "%s", "a"), Outcome::InvalidArgument);
    EXPECT_EQ(field[0], 'x');

    // "SimConnect.1" needs 13 bytes, so 8 bytes keep its first 7 characters.
    EXPECT_EQ(boundedFormat(field, 8, "SimConnect.%u", 1u), Outcome::TextTooLong);
    EXPECT_STREQ(field, "SimConn");
    EXPECT_EQ(boundedFormat(field, 8, "%s.%u", "Sim", 42u), Outcome::Success);
    EXPECT_STREQ(field, "Sim.42");
    // "Sim.42" is six characters, so with its terminator it fits in exactly 7 bytes, and 6 cuts
    // it.
    EXPECT_EQ(boundedFormat(field, 7, "%s.%u", "Sim", 42u), Outcome::Success);
    EXPECT_EQ(boundedFormat(field, 6, "%s.%u", "Sim", 42u), Outcome::TextTooLong);
    EXPECT_STREQ(field, "Sim.4");
}

TEST(BoundedFormat, EveryIndexFitsItsSectionName) {
    // "SimConnect." is 11 characters and the largest 32-bit value has 10 digits, so 21 characters
    // plus the terminator fit in 26 bytes.
    char section[26];
    EXPECT_EQ(boundedFormat(section, sizeof section, "SimConnect.%u", 0xFFFFFFFFu), Outcome::Success);
    EXPECT_EQ(std::string(section), "SimConnect.4294967295");
}

}  // namespace
