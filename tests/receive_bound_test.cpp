// The receive queue's bound against the stand-in's flood: while nobody
// dispatches, the connection reads until its queue passes the bound and then
// nothing more, the simulator's writes waiting in the pipe; dispatching then
// brings every message, in order.
#include "connection.h"
#include "memory.h"
#include "peer.h"
#include "sim_stub_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The open request sent over a connection to the stand-in's own pipe, as
// SimConnect_Open sends it; null when either failed.
Connection* openOn(const SimStubRunner& stub) {
    auto* connection = new Connection(LinkKind::Pipe);
    std::uint8_t* block = nullptr;
    if (connection->open(0, ".", stub.pipeName().c_str(), Connection::sendCapacity, false) != Outcome::Success ||
        beginRequest(connection, RequestType::Open, sizeof(OpenRequest), block) != Outcome::Success ||
        writeOpenRequest(block, "Tarvik") != Outcome::Success || flushRequests(connection) != Outcome::Success) {
        closeConnection(connection);
        return nullptr;
    }
    return connection;
}

// What the callback saw of a flood: the open reply, then messages that carry
// their number from 1 on at offset 12.
struct Seen {
    std::uint32_t openReplies = 0;
    std::uint32_t numbered = 0;   // flood messages, all in order so far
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
    constexpr std::size_t messageCost = 16 + MessageQueue::perMessageOverhead;
    // What one read can bring past the bound.
    constexpr std::size_t oneRead = 65536 / 16 * messageCost;

    SimStubRunner stub({true, false, false, {"--flood", std::to_string(floodCount) + ":16"}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    const std::size_t heapBefore = heapBytesInUse();
    const std::size_t workingSetBefore = workingSetBytes();
    Connection* connection = openOn(stub);
    ASSERT_NE(connection, nullptr);
    const MessageQueue& queue = connection->receiveQueue;

    ASSERT_TRUE(waitUntil([&] { return queue.heldBytes() > Connection::receiveBound; }, 60000))
        << "the flood did not fill the queue: " << queue.heldBytes() << " bytes";
    // Held back: the queue stays as it is for as long as nobody dispatches.
    std::size_t held = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            held = queue.heldBytes();
            Sleep(300);
            return queue.heldBytes() == held;
        },
        60000));
    EXPECT_LE(held, Connection::receiveBound + oneRead);
    Sleep(1000);
    EXPECT_EQ(queue.heldBytes(), held) << "read on past the bound";
    // The heap holds what the queue counts (its overhead is generous) and
    // little else; the working set only adds what the program itself needs.
    const std::size_t heapGrowth = heapBytesInUse() - heapBefore;
    const std::size_t workingSetGrowth = workingSetBytes() - workingSetBefore;
    EXPECT_LE(heapGrowth, Connection::receiveBound + oneRead + 1024 * 1024);
    EXPECT_LE(workingSetGrowth, Connection::receiveBound + oneRead + 8 * 1024 * 1024);
    std::printf("held back at %zu counted bytes (%u messages); heap +%zu, working set +%zu bytes\n", held,
                static_cast<unsigned>(queue.count()), heapGrowth, workingSetGrowth);

    Seen seen;
    const bool all = waitUntil(
        [&] {
            EXPECT_EQ(SimConnect_CallDispatch(connection->handle(), count, &seen), ResultSuccess);
            return seen.numbered == floodCount || seen.outOfOrder != 0;
        },
        120000);
    EXPECT_TRUE(all) << seen.numbered << " of " << floodCount << " messages came";
    EXPECT_EQ(seen.openReplies, 1u);
    EXPECT_EQ(seen.outOfOrder, 0u);
    EXPECT_EQ(seen.numbered, floodCount);
    EXPECT_EQ(queue.heldBytes(), 0u);
    const auto lines = stub.waitForLogLines(4);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(jsonField(lines[3], "messages"), std::to_string(floodCount));
    EXPECT_EQ(SimConnect_Close(connection->handle()), ResultSuccess);
}

}  // namespace
