/*
 * Drives the length-prefixed framer through whole streams and through single reads. feed plays the
 * link's part. It attaches, copies at most the free tail into freeSpace, and calls received with
 * the count and a size limit. It collects what the callback is given, and it stops at the first
 * result other than NeedMore. Tests check that messages come out whole and in order however the
 * stream is cut, and that bad lengths end the stream once their four bytes arrive. They also check
 * how the buffer grows and compacts, and that a refusing callback ends the run with NoMemory.
 */
#include "framer.h"
#include "../wire_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The result of one feed run; end stays NeedMore when the whole stream was read without a failure.
struct FedStream {
    std::vector<Bytes> messages;
    FrameResult end = FrameResult::NeedMore;
    std::size_t fed = 0;                    // stream bytes read before it ended
    std::vector<std::uint32_t> capacities;  // after each read
};

// Feeds `stream` to a framer in reads of at most `cut` bytes, the way the
// link does: each read fills at most the buffer's free tail.
FedStream feed(const Bytes& stream, std::size_t cut, std::uint32_t maxMessageSize) {
    FedStream run;
    Framer framer;
    // attach must succeed before freeSpace or received are used.
    EXPECT_TRUE(framer.attach());
    while (run.fed < stream.size()) {
        EXPECT_GT(framer.freeLength(), 0u) << "a read of nothing would stall the link";
        // A read is bounded by the cut, by what is left of the stream and by the free tail, so an
        // ungrown buffer limits even a 1 MiB cut.
        const std::size_t n = std::min({cut, stream.size() - run.fed, std::size_t{framer.freeLength()}});
        std::memcpy(framer.freeSpace(), stream.data() + run.fed, n);
        run.fed += n;
        run.end = framer.received(static_cast<std::uint32_t>(n), maxMessageSize,
                                  [&](const std::uint8_t* bytes, std::uint32_t size) {
                                      run.messages.emplace_back(bytes, bytes + size);
                                      return true;
                                  });
        run.capacities.push_back(framer.capacity());
        // Nothing after the offending read is fed, which is what lets the tests assert on fed.
        if (run.end != FrameResult::NeedMore) {
            break;
        }
    }
    return run;
}

// The cuts run from single bytes, through sizes that split the four-byte length, up to 2048 and 1
// MiB. The free tail keeps the 1 MiB cut from ever being read whole.
const std::size_t cuts[] = {1, 2, 3, 5, 7, 64, 1000, 2048, 1 << 20};

TEST(Framer, MessagesComeOutWholeAndInOrderHoweverTheStreamIsCut) {
    const std::vector<Bytes> sent{sizedBlock(4, 0),    sizedBlock(12, 1),   sizedBlock(300, 2),
                                  sizedBlock(2100, 3), sizedBlock(5000, 4), sizedBlock(16, 5)};
    Bytes stream;
    for (const auto& m : sent) {
        stream.insert(stream.end(), m.begin(), m.end());
    }
    for (const std::size_t cut : cuts) {
        // The limit 41088 lies above every message here (5000 is the largest), so no size is
        // refused.
        const FedStream run = feed(stream, cut, 41088);
        EXPECT_EQ(run.end, FrameResult::NeedMore) << cut;
        EXPECT_EQ(run.messages, sent) << "reads of " << cut;
    }
}

TEST(Framer, LargestAcceptedSizeAndOneMore) {
    EXPECT_EQ(feed(sizedBlock(100, 7), 1 << 20, 100).messages, std::vector<Bytes>{sizedBlock(100, 7)});
    // Refused as soon as its length has arrived, before any of the rest.
    const FedStream tooLarge = feed(sizedBlock(101, 7), 4, 100);
    EXPECT_EQ(tooLarge.end, FrameResult::TooLarge);
    // Only the four length bytes were fed when TooLarge came back.
    EXPECT_EQ(tooLarge.fed, 4u);
    EXPECT_TRUE(tooLarge.messages.empty());
}

TEST(Framer, SizesBelowFourAreRefusedAndFourIsAMessage) {
    for (std::uint32_t size = 0; size < 4; ++size) {
        Bytes stream = sizedBlock(8, 1) + Bytes(12, 0);
        // The bad length sits at offset 8. With one-byte reads it is complete after byte 12, and
        // the 8-byte message before it still comes out.
        std::memcpy(stream.data() + 8, &size, 4);
        for (const std::size_t cut : {std::size_t{1}, std::size_t{1} << 20}) {
            const FedStream run = feed(stream, cut, 41088);
            EXPECT_EQ(run.end, FrameResult::TooSmall) << size;
            EXPECT_EQ(run.messages, std::vector<Bytes>{sizedBlock(8, 1)}) << size;
            if (cut == 1) {
                EXPECT_EQ(run.fed, 12u) << "refused once its length arrived";
            }
        }
    }
    // Four is the smallest message: its length with no body.
    EXPECT_EQ(feed(sizedBlock(4, 0), 1, 41088).messages, std::vector<Bytes>{sizedBlock(4, 0)});
}

TEST(Framer, ThreeMessagesInOneReadComeOutTogether) {
    Framer framer;
    ASSERT_TRUE(framer.attach());
    const Bytes stream = sizedBlock(20, 1) + sizedBlock(4, 2) + sizedBlock(40, 3);
    std::memcpy(framer.freeSpace(), stream.data(), stream.size());
    std::vector<Bytes> seen;
    const FrameResult end = framer.received(static_cast<std::uint32_t>(stream.size()), 41088,
                                            [&](const std::uint8_t* bytes, std::uint32_t size) {
                                                seen.emplace_back(bytes, bytes + size);
                                                return true;
                                            });
    // The 64 bytes were exactly three messages, so nothing is left pending.
    EXPECT_EQ(end, FrameResult::NeedMore);
    EXPECT_EQ(seen, (std::vector<Bytes>{sizedBlock(20, 1), sizedBlock(4, 2), sizedBlock(40, 3)}));
    EXPECT_EQ(framer.endOffset(), 0u) << "an emptied buffer starts over at its beginning";
}

TEST(Framer, SplitMessageComesOutOnceWithItsLastByte) {
    Framer framer;
    ASSERT_TRUE(framer.attach());
    const Bytes whole = sizedBlock(50, 9);
    int deliveries = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        *framer.freeSpace() = whole[i];
        // One byte goes in per call. The callback counts deliveries and returns true, and only the
        // fiftieth byte completes the message.
        framer.received(1, 41088, [&](const std::uint8_t*, std::uint32_t) { return ++deliveries > 0; });
        EXPECT_EQ(deliveries, i + 1 == whole.size() ? 1 : 0) << "after byte " << i;
    }
}

TEST(Framer, GrowsByStepsOnlyWhileOneMessageFillsTheBuffer) {
    const FedStream run = feed(sizedBlock(5000, 1), 1 << 20, 41088);
    EXPECT_EQ(run.messages, std::vector<Bytes>{sizedBlock(5000, 1)});
    // Trace: the first read fills 2048 bytes of a 5000-byte message, so the buffer grows to 4096.
    // The second read fills that, and it grows to 6144. The third read brings the last 904 bytes,
    // delivers the message and leaves the capacity at 6144.
    EXPECT_EQ(run.capacities, (std::vector<std::uint32_t>{4096, 6144, 6144}));
}

TEST(Framer, PartialMessageAtTheEndOfAFullBufferMovesToTheFront) {
    Framer framer;
    ASSERT_TRUE(framer.attach());
    const Bytes stream = sizedBlock(1000, 1) + sizedBlock(1000, 2) + sizedBlock(500, 3);
    std::vector<Bytes> seen;
    auto collect = [&](const std::uint8_t* bytes, std::uint32_t size) {
        seen.emplace_back(bytes, bytes + size);
        return true;
    };
    std::memcpy(framer.freeSpace(), stream.data(), 2048);
    EXPECT_EQ(framer.received(2048, 41088, collect), FrameResult::NeedMore);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(framer.unreadOffset(), 0u);
    // After two 1000-byte messages, the 48 bytes left of the third are moved to the front, and the
    // capacity stays 2048.
    EXPECT_EQ(framer.endOffset(), 48u);
    EXPECT_EQ(framer.capacity(), 2048u);
    // The remaining 452 bytes fit in the 2000 free bytes, so no growth is needed.
    std::memcpy(framer.freeSpace(), stream.data() + 2048, stream.size() - 2048);
    framer.received(static_cast<std::uint32_t>(stream.size() - 2048), 41088, collect);
    EXPECT_EQ(seen, (std::vector<Bytes>{sizedBlock(1000, 1), sizedBlock(1000, 2), sizedBlock(500, 3)}));
}

TEST(Framer, NothingLongerThanTheLargestBufferIsWaitedFor) {
    // The caller's limit is raised to 4 MiB, so the framer's own bound, not the caller's limit, is
    // what refuses.
    const std::uint32_t raised = 4u << 20;
    const FedStream tooLarge = feed(sizedBlock(Framer::largestMessage + 1, 0), 4, raised);
    EXPECT_EQ(tooLarge.end, FrameResult::TooLarge);
    EXPECT_EQ(tooLarge.fed, 4u);
    const FedStream largest = feed(sizedBlock(Framer::largestMessage, 6), 65536, raised);
    ASSERT_EQ(largest.messages.size(), 1u);
    EXPECT_EQ(largest.messages[0], sizedBlock(Framer::largestMessage, 6));
    // The buffer grows to exactly largestMessage, not a step past it.
    EXPECT_EQ(largest.capacities.back(), Framer::largestMessage);
}

TEST(Framer, AMessageWithoutMemoryEndsTheRunAndStaysUnread) {
    Framer framer;
    ASSERT_TRUE(framer.attach());
    const Bytes stream = sizedBlock(64, 1) + sizedBlock(32, 2) + sizedBlock(128, 3);
    std::memcpy(framer.freeSpace(), stream.data(), stream.size());
    std::vector<Bytes> seen;
    const FrameResult end = framer.received(static_cast<std::uint32_t>(stream.size()), 41088,
                                            [&](const std::uint8_t* bytes, std::uint32_t size) {
                                                seen.emplace_back(bytes, bytes + size);
                                                // Both messages reach the callback. Returning false
                                                // for the second makes received stop with NoMemory
                                                // before the third.
                                                return seen.size() < 2;
                                            });
    EXPECT_EQ(end, FrameResult::NoMemory);
    EXPECT_EQ(seen, (std::vector<Bytes>{sizedBlock(64, 1), sizedBlock(32, 2)})) << "nothing after the refused one";
    // Offset 64 is where the refused 32-byte message begins.
    EXPECT_EQ(framer.unreadOffset(), 64u) << "the refused message is not consumed";
}

}  // namespace
