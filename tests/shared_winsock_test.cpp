// Windows Sockets stays started for as long as any connection lives. The
// simulator is the stand-in, another process, and this suite starts no
// sockets of its own: the library's start is the only one in the process,
// so a close that ended it too early would break every other socket.
#include "open_connection.h"
#include "sim_stub_runner.h"
#include "winsock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void CALLBACK collectIds(MessageHeader* message, DWORD, void* context) {
    static_cast<std::vector<std::uint32_t>*>(context)->push_back(message->id);
}

TEST(SharedWinsockTest, ClosingOneTcpConnectionLeavesTheOtherWhole) {
    SimStubRunner stub({false, true, false, {}});
    ASSERT_TRUE(stub.ready()) << stub.output();
    ASSERT_FALSE(winsockStarted());
    ASSERT_TRUE(startWinsock());
    const std::string port = std::to_string(*stub.ipv4Port());
    Connection* first = openAndGreet(AF_INET, "127.0.0.1", port);
    Connection* second = openAndGreet(AF_INET, "127.0.0.1", port);
    ASSERT_TRUE(first && second);

    EXPECT_EQ(SimConnect_Close(first->handle()), ResultSuccess);
    EXPECT_TRUE(winsockStarted());
    // The other one still sends, receives and is dispatched: the open reply
    // and the stand-in's answer to the subscription come in order.
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(second->handle(), 0, "sim"), ResultSuccess);
    std::vector<std::uint32_t> ids;
    EXPECT_TRUE(waitUntil([&] {
        EXPECT_EQ(SimConnect_CallDispatch(second->handle(), collectIds, &ids), ResultSuccess);
        return ids.size() >= 2;
    }));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4}));
    EXPECT_FALSE(second->isBroken());
    EXPECT_EQ(SimConnect_Close(second->handle()), ResultSuccess);

    // The stand-in read the subscription whole on the second connection, and
    // saw each client go in order, the first having sent its open request.
    std::vector<std::string> closes;
    EXPECT_TRUE(waitUntil([&] {
        closes.clear();
        for (const std::string& line : stub.logLines()) {
            if (const auto closed = jsonField(line, "closed")) {
                closes.push_back(*jsonField(line, "connection") + " " + *closed + " " + *jsonField(line, "received"));
            }
        }
        return closes.size() == 2;
    }));
    EXPECT_EQ(closes, (std::vector<std::string>{"1 peer closed 296", "2 peer closed " + std::to_string(296 + 276)}));
}

}  // namespace
