// An open and the last close on two threads at once: Windows Sockets stays
// started for the connection being opened, in both orders of the race, each
// run every time by holding one side at its instant while the other goes all
// the way through. The simulator is the stand-in, another process, and this
// suite starts no sockets of its own: the library's start is the only one in
// the process, so an end too early breaks the open connection, and a start
// too many outlives the last close.
#include "deadline.h"
#include "open_connection.h"
#include "pause_gate.h"
#include "sim_stub_runner.h"
#include "test_thread.h"
#include "user_config.h"
#include "win32_handles.h"
#include "winsock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

void CALLBACK collectIds(MessageHeader* message, DWORD, void* context) {
    static_cast<std::vector<std::uint32_t>*>(context)->push_back(message->id);
}

// The opened connection at work: its subscription reaches the stand-in,
// whose answer comes back after the open reply, and nothing reports a link
// broken under it.
void expectWorks(HANDLE handle) {
    EXPECT_EQ(SimConnect_SubscribeToSystemEvent(handle, 0, "sim"), ResultSuccess);
    std::vector<std::uint32_t> ids;
    HRESULT dispatched = ResultSuccess;
    EXPECT_TRUE(waitUntil("the open reply and the answer to be dispatched", [&] {
        dispatched = SimConnect_CallDispatch(handle, collectIds, &ids);
        return ids.size() >= 2 || dispatched != ResultSuccess;
    }));
    EXPECT_EQ(dispatched, ResultSuccess) << std::hex << static_cast<unsigned long>(dispatched);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4}));
}

// No start of Windows Sockets is left in the process: a socket is refused
// for want of one.
bool noWindowsSockets() {
    const UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    return !socket && WSAGetLastError() == WSANOTINITIALISED;
}

// Closes the test's connection, and then checks that Windows Sockets was
// started once and ended once: the connection's outstanding read may have
// outlived its close, which then left Windows Sockets started, so the close
// of a connection that never connected, with nothing else left, ends it.
void expectEndedOnce(TestConnection& connection) {
    EXPECT_EQ(connection.close(), ResultSuccess);
    ASSERT_TRUE(waitUntil("every connection and link to be freed",
                          [] { return liveConnectionCount() == 0 && Link::liveLinkCount() == 0; }));
    EXPECT_EQ(closeConnection(new Connection(LinkKind::Socket), PendingRequests::Drop), Outcome::Success);
    EXPECT_FALSE(winsockStarted());
    EXPECT_TRUE(noWindowsSockets());
}

// SimConnect_Open goes to the stand-in's IPv4 port: the current directory's
// file, in a folder of the test's own, is applied over whatever the
// documents folders hold.
class WinsockRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stub.ready()) << stub.output();
        ASSERT_TRUE(stub.ipv4Port()) << stub.listening();
        std::ofstream(file.path()) << "[SimConnect]\nProtocol=IPv4\nAddress=127.0.0.1\nPort=" << *stub.ipv4Port()
                                   << "\n";
    }

    SimStubRunner stub{{false, true, false, {}}};
    PrivateCurrentDirectory directory;
    ConfigFileGuard file{directory.path() + "\\SimConnect.cfg"};
};

TEST_F(WinsockRaceTest, TheLastCloseLeavesWindowsSocketsToAnOpenThatHasLookedAtIt) {
    // Never connected, so nothing else holds it: its close is the last.
    TestConnection last((new Connection(LinkKind::Socket))->handle());
    PauseGate hold(PausePoint::WinsockOpenerLooked);
    HANDLE handle = nullptr;
    HRESULT opened = ResultFailure;
    TestThread opener(
        "the open", [&] { opened = SimConnect_Open(&handle, "Tarvik", nullptr, 0, nullptr, 0); },
        [&] { hold.letGo(); });
    ASSERT_TRUE(hold.waitArrived()) << "the open looked at Windows Sockets";
    EXPECT_EQ(last.close(), ResultSuccess);
    hold.letGo();
    ASSERT_TRUE(opener.finish(30000));
    ASSERT_EQ(opened, ResultSuccess) << std::hex << static_cast<unsigned long>(opened);
    TestConnection connection(handle);
    ASSERT_TRUE(connection);
    expectWorks(handle);
    expectEndedOnce(connection);
}

TEST_F(WinsockRaceTest, AnOpenAfterTheLastClosesCountKeepsWindowsSockets) {
    // Started as an earlier connection would have, whose close is the last.
    ASSERT_TRUE(startWinsock());
    TestConnection last((new Connection(LinkKind::Socket))->handle());
    PauseGate hold(PausePoint::WinsockCloserCounted);
    HRESULT closed = ResultFailure;
    TestThread closer(
        "the last close", [&] { closed = last.close(); }, [&] { hold.letGo(); });
    ASSERT_TRUE(hold.waitArrived()) << "the last close counted no connection";
    HANDLE handle = nullptr;
    const HRESULT opened = SimConnect_Open(&handle, "Tarvik", nullptr, 0, nullptr, 0);
    ASSERT_EQ(opened, ResultSuccess) << std::hex << static_cast<unsigned long>(opened);
    TestConnection connection(handle);
    ASSERT_TRUE(connection);
    hold.letGo();
    ASSERT_TRUE(closer.finish(30000));
    EXPECT_EQ(closed, ResultSuccess);
    EXPECT_TRUE(winsockStarted());
    expectWorks(handle);
    expectEndedOnce(connection);
}

}  // namespace
