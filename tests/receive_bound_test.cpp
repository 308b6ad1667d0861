// The receive queue's bound against a flood: while nobody dispatches, the
// connection reads until its queue passes the bound and then nothing more,
// the simulator's writes waiting in the pipe; dispatching resumes reading
// only once it has taken the queue under half the bound, and brings every
// message, in order.
#include "connection.h"
#include "deadline.h"
#include "memory.h"
#include "open_connection.h"
#include "peer.h"
#include "sim_stub_runner.h"
#include "test_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// What the callback saw of a flood: the open reply, then messages that carry
// their number from 1 on at offset 12.
struct Seen {
    std::uint32_t openReplies = 0;
    std::uint32_t numbered = 0;    // flood messages, all in order so far
    std::uint32_t outOfOrder = 0;  // the first number that broke the order, 0 if none
};

void CALLBACK count(MessageHeader* message, DWORD size, void* context) {
    auto& seen = *static_cast<Seen*>(context);
    if (message->id == 2) {
        ++seen.openReplies;
        return;
    }
    const std::uint32_t number = reinterpret_cast<const std::uint32_t*>(message)[3];
    if (size != 16 || seen.openReplies != 1 || number != seen.numbered + 1) {
        if (seen.outOfOrder == 0) {
            seen.outOfOrder = number;
        }
        return;
    }
    ++seen.numbered;
}

TEST(ReceiveBoundTest, FloodIsHeldAtTheBoundThenDispatchedWholeAndInOrder) {
    // Unbounded, these would hold 400000 * (16 + 96) bytes, over five times the bound.
    constexpr std::uint32_t floodCount = 400000;
    constexpr std::size_t messageCost = 16 + ReceiveQueue::perMessageOverhead;
    // What one read can bring past the bound.
    constexpr std::size_t oneRead = 65536 / 16 * messageCost;

    SimStubRunner stub({true, false, false, {"--flood", std::to_string(floodCount) + ":16"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    const std::size_t heapBefore = heapBytesInUse();
    const std::size_t workingSetBefore = workingSetBytes();
    TestConnection connection = TestConnection::greeting(0, ".", stub.pipeName());
    ASSERT_TRUE(connection);

    ASSERT_TRUE(waitUntil(
        "the flood to fill the queue past its bound",
        [&] { return connection->queuedBytes() > Connection::receiveBound; }, 60000))
        << "the flood did not fill the queue: " << connection->queuedBytes() << " bytes";
    // Held back: the queue stays as it is for as long as nobody dispatches.
    std::size_t held = 0;
    ASSERT_TRUE(waitUntil(
        "the queue to stop growing",
        [&] {
            held = connection->queuedBytes();
            Sleep(300);
            return connection->queuedBytes() == held;
        },
        60000));
    EXPECT_LE(held, Connection::receiveBound + oneRead);
    Sleep(1000);
    EXPECT_EQ(connection->queuedBytes(), held) << "read on past the bound";
    // The heap holds what the queue counts (its overhead is generous) and
    // little else; the working set only adds what the program itself needs.
    const std::size_t heapGrowth = heapBytesInUse() - heapBefore;
    const std::size_t workingSetGrowth = workingSetBytes() - workingSetBefore;
    EXPECT_LE(heapGrowth, Connection::receiveBound + oneRead + 1024 * 1024);
    EXPECT_LE(workingSetGrowth, Connection::receiveBound + oneRead + 8 * 1024 * 1024);
    std::printf("held back at %zu counted bytes (%u messages); heap +%zu, working set +%zu bytes\n", held,
                static_cast<unsigned>(connection->queuedCount()), heapGrowth, workingSetGrowth);

    Seen seen;
    const bool all = waitUntil(
        "the whole flood to be dispatched",
        [&] {
            EXPECT_EQ(SimConnect_CallDispatch(connection.handle(), count, &seen), ResultSuccess);
            return seen.numbered == floodCount || seen.outOfOrder != 0;
        },
        120000);
    EXPECT_TRUE(all) << seen.numbered << " of " << floodCount << " messages came";
    EXPECT_EQ(seen.openReplies, 1u);
    EXPECT_EQ(seen.outOfOrder, 0u);
    EXPECT_EQ(seen.numbered, floodCount);
    EXPECT_EQ(connection->queuedBytes(), 0u);
    const auto lines = stub.waitForLogLines(4);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(jsonField(lines[3], "messages"), std::to_string(floodCount));
    EXPECT_EQ(connection.close(), ResultSuccess);
}

// What the dispatch saw of the link's reading, message by message, against
// what the queue holds after each take: `queued` messages of `cost` each when
// the dispatch began, one fewer after each take, until reading resumes.
struct ResumeWatch {
    Connection* connection;
    std::size_t queued;
    std::size_t cost;
    std::size_t taken = 0;
    std::size_t readTooEarly = 0;    // the first take that left half or more, after which reading ran
    std::size_t firstUnderHalf = 0;  // the first take that left the queue under half the bound
    bool resumedThere = false;       // reading ran again right after that take
};

void CALLBACK watchResume(MessageHeader*, DWORD, void* context) {
    auto& watch = *static_cast<ResumeWatch*>(context);
    ++watch.taken;
    if (watch.firstUnderHalf != 0) {
        return;
    }
    const std::size_t left = (watch.queued - watch.taken) * watch.cost;
    // A read resumed during the take may already have completed, and queued
    // more, or even be held back again: either shows that it ran.
    const auto ran = [&] { return !watch.connection->readingHeldBack() || watch.connection->queuedBytes() != left; };
    if (left >= Connection::receiveLowWater) {
        if (ran() && watch.readTooEarly == 0) {
            watch.readTooEarly = watch.taken;
        }
    } else {
        watch.firstUnderHalf = watch.taken;
        // The flag is also up for an instant inside every read the link
        // issues, also one that brings only part of a message and so queues
        // nothing: a resumed read shows within a moment.
        watch.resumedThere = waitUntil("reading to resume under half the bound", ran, 1000);
    }
}

// Reading held back for as long as nobody dispatches: the link's flag up,
// the queue past the bound, and no read in flight, so that the link holds no
// reference but the handle's. The flag alone will not do: the link raises it
// inside every read it issues, before it looks at the queue; nor will the
// flag with a full queue, seen while the link is still between the two: a
// dispatch that begins then takes the queue under the bound before the link
// looks, and the link reads on.
bool heldBack(const Connection& connection) {
    return connection.readingHeldBack() && connection.queuedBytes() > Connection::receiveBound &&
           connection.referenceCount() == 1;
}

// Every take that leaves the queue at half its bound or more leaves reading
// held back; the first take under half resumes it, at once. Followed message
// by message, so a queue that resumed as soon as it fell under the bound
// shows at its first take; a simulator that counts what it could write shows
// that reading had stopped.
TEST(ReceiveBoundTest, ReadingResumesOnlyOnceTheQueueIsUnderHalfTheBound) {
    auto peer = makePeer(Transport::Pipe);
    TestConnection connection = TestConnection::toPeer(*peer);
    ASSERT_TRUE(connection);
    constexpr std::uint32_t size = 40000;
    constexpr std::size_t count = Connection::receiveBound * 3 / 2 / size;
    std::atomic<std::size_t> written{0};
    TestThread simulator(
        "the simulator's writes",
        [&] {
            const Bytes one = message(size, 9);
            while (written.load() < count && peer->write(one)) {
                ++written;
            }
        },
        [&] { peer->interrupt(); });
    ASSERT_TRUE(waitUntil(
        "reading to be held back with the queue past the bound", [&] { return heldBack(*connection); }, 60000));
    ResumeWatch watch{connection.get(), connection->queuedCount(), size + ReceiveQueue::perMessageOverhead};
    EXPECT_GT(connection->queuedBytes(), Connection::receiveBound);
    EXPECT_EQ(connection->queuedBytes(), watch.queued * watch.cost);
    EXPECT_LT(written.load(), count) << "the simulator's writes wait while reading is held back";

    // A take under half that left reading held back ends the wait: nothing
    // more can come.
    EXPECT_TRUE(waitUntil(
        "every message to be dispatched",
        [&] {
            EXPECT_EQ(SimConnect_CallDispatch(connection.handle(), watchResume, &watch), ResultSuccess);
            return watch.taken == count || (watch.firstUnderHalf != 0 && !watch.resumedThere);
        },
        60000))
        << watch.taken << " of " << count << " messages came";
    EXPECT_EQ(watch.taken, count);
    EXPECT_TRUE(simulator.finish(10000)) << "the simulator wrote every message";
    EXPECT_EQ(watch.readTooEarly, 0u) << "reading resumed with the queue at half its bound or more";
    EXPECT_EQ(watch.firstUnderHalf, watch.queued - (Connection::receiveLowWater - 1) / watch.cost);
    EXPECT_TRUE(watch.resumedThere) << "reading did not resume under half the bound";
    EXPECT_EQ(connection.close(), ResultSuccess);
}

}  // namespace
