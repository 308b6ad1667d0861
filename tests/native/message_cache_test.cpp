/*
 * Checks how MessageCache reuses blocks. create copies the bytes and an owner into a block. A
 * block whose last MessageRef is dropped goes to the next message of its size class, even when the
 * drop happens on another thread. Large messages are never kept. Once ownedBytes reaches
 * ownedLimit it stops growing, yet create still succeeds.
 */
#include "message_cache.h"
#include "../wire_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// A null ref fails, and so does one whose length or bytes differ.
bool holds(const MessageRef& ref, const std::vector<std::uint8_t>& bytes) {
    return ref && ref->length == bytes.size() && std::memcmp(ref->data(), bytes.data(), bytes.size()) == 0;
}

TEST(MessageCacheTest, ADispatchedBlockCarriesTheNextMessageOfItsSizeClassOnly) {
    MessageCache cache;
    const void* first = nullptr;
    {
        const MessageRef ref = cache.create(sizedBlock(20, 1).data(), 20, 7);
        ASSERT_TRUE(holds(ref, sizedBlock(20, 1)));
        EXPECT_EQ(ref->owner, 7u);
        // The address outlives the ref, which is dropped at the closing brace, so later blocks can
        // be compared with it.
        first = ref.get();
    }
    const std::size_t owned = cache.ownedBytes();
    // Another class gets a block of its own; the same class (17 to 32 bytes)
    // gets the first one back, holding the new bytes.
    const MessageRef other = cache.create(sizedBlock(40, 2).data(), 40, 7);
    ASSERT_TRUE(holds(other, sizedBlock(40, 2)));
    EXPECT_NE(other.get(), first);
    const MessageRef again = cache.create(sizedBlock(32, 3).data(), 32, 8);
    ASSERT_TRUE(holds(again, sizedBlock(32, 3)));
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->owner, 8u);
    // Longer messages are never kept.
    const std::size_t before = cache.ownedBytes();
    const MessageRef large = cache.create(sizedBlock(300, 4).data(), 300, 7);
    ASSERT_TRUE(holds(large, sizedBlock(300, 4)));
    EXPECT_EQ(cache.ownedBytes(), before);
    // The 40-byte block raised ownedBytes; reusing the 32-byte block did not.
    EXPECT_GT(before, owned);
}

TEST(MessageCacheTest, BlocksDroppedOnOtherThreadsAreAllReused) {
    MessageCache cache;
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::vector<MessageRef>> handedOut(threads);
    for (auto& refs : handedOut) {
        for (int i = 0; i < perThread; ++i) {
            // 2000 blocks of 16 bytes are all alive at once before any is dropped.
            refs.push_back(cache.create(sizedBlock(16, 5).data(), 16, 1));
        }
    }
    const std::size_t owned = cache.ownedBytes();
    std::vector<std::thread> droppers;
    for (auto& refs : handedOut) {
        // Each thread clears its own vector, so the last release of every block happens off the
        // creating thread.
        droppers.emplace_back([&refs] { refs.clear(); });
    }
    for (auto& dropper : droppers) {
        dropper.join();
    }
    std::vector<MessageRef> next;
    // There are as many creates as drops, and ownedBytes holds only if each create finds a
    // returned block.
    for (int i = 0; i < threads * perThread; ++i) {
        next.push_back(cache.create(sizedBlock(16, 6).data(), 16, 1));
        ASSERT_TRUE(holds(next.back(), sizedBlock(16, 6)));
    }
    EXPECT_EQ(cache.ownedBytes(), owned) << "a dropped block was not reused";
}

TEST(MessageCacheTest, PastItsLimitMessagesStillArriveInAllocationsOfTheirOwn) {
    MessageCache cache;
    std::vector<MessageRef> held;
    // The loop stops once one more 64-byte message plus sizeof(MessageBuffer) would pass the
    // limit.
    while (cache.ownedBytes() + 64 + sizeof(MessageBuffer) <= MessageCache::ownedLimit) {
        held.push_back(cache.create(sizedBlock(64, 7).data(), 64, 1));
        ASSERT_TRUE(held.back());
    }
    const std::size_t owned = cache.ownedBytes();
    for (int i = 0; i < 100; ++i) {
        held.push_back(cache.create(sizedBlock(64, 8).data(), 64, 1));
        ASSERT_TRUE(holds(held.back(), sizedBlock(64, 8)));
    }
    // The hundred extra messages are allocated outside what the cache counts as owned.
    EXPECT_EQ(cache.ownedBytes(), owned);
    EXPECT_LE(owned, MessageCache::ownedLimit);
}

}  // namespace
