// Windows Sockets stays started for as long as any connection lives. The
// simulator is the stand-in, another process, and this suite starts no
// sockets of its own: the library's start is the only one in the process,
// so a close that ended it too early would break every other socket.
#include "deadline.h"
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
    ASSERT_TRUE(stub.ipv4Port()) << stub.listening();
    ASSERT_FALSE(winsockStarted());
    ASSERT_TRUE(startWinsock());
    const std::string port = std::to_string(*stub.ipv4Port());
    TestConnection first = TestConnection::greeting(AF_INET, "127.0.0.1", port);
    TestConnection second = TestConnection::greeting(AF_INET, "127.0.0.1", port);
    ASSERT_TRUE(first && second);

    EXPECT_EQ(first.close(), ResultSuccess);
    EXPECT_TRUE(winsockStarted());
    // The other one still sends, receives and is dispatched: the open reply
    // and the stand-in's answer to the subscription come in order.
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(second.handle(), 0, "sim"), ResultSuccess);
    std::vector<std::uint32_t> ids;
    EXPECT_TRUE(waitUntil("the open reply and the answer to be dispatched", [&] {
        EXPECT_EQ(SimConnect_CallDispatch(second.handle(), collectIds, &ids), ResultSuccess);
        return ids.size() >= 2;
    }));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4}));
    EXPECT_FALSE(second->isBroken());
    EXPECT_EQ(second.close(), ResultSuccess);

    // The stand-in read the subscription whole on the second connection, and
    // saw each client go in order, the first having sent its open request.
    // A member missing from a line shows as "?".
    const auto member = [](const std::string& line, const char* name) { return jsonField(line, name).value_or("?"); };
    std::vector<std::string> closes;
    EXPECT_TRUE(waitUntil("the stand-in to log both closes", [&] {
        closes.clear();
        for (const std::string& line : stub.logLines()) {
            if (jsonField(line, "closed")) {
                closes.push_back(member(line, "connection") + " " + member(line, "closed") + " " +
                                 member(line, "received"));
            }
        }
        return closes.size() == 2;
    }));
    EXPECT_EQ(closes, (std::vector<std::string>{"1 peer closed 296", "2 peer closed " + std::to_string(296 + 276)}));
}

}  // namespace
