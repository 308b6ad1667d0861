// The in-process bridge. When the client library runs inside the process
// that owns the simulator's main window, a connection hands its requests to
// the simulator in blocks the simulator lends it, and the simulator hands it
// messages by address; both join the connection's usual paths. The
// connection is established over its link first, and whatever the simulator
// cannot take still goes over that link.
//
// The records exchanged with the simulator carry addresses in 4-byte fields,
// so only a 32-bit build takes part. A wider build never offers itself: no
// record is posted and every connection works over its link alone.
#pragma once

#include "message_buffer.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

class Connection;
class ConnectionRef;

enum class BridgeState : std::uint32_t {
    NotInProcess = 0,           // no bridge
    HostWindowFound = 1,        // the simulator's main window belongs to this process
    RegistrationRequested = 2,  // the simulator's context is known and our functions posted
};

// The simulator's functions; like every function that crosses the bridge,
// the called function removes its arguments.
using HostAllocate = void*(CALLBACK*)(DWORD hostContext, DWORD identity, DWORD length);
using HostDiscard = void(CALLBACK*)(DWORD hostContext, DWORD identity, void* block);
using HostCommit = void(CALLBACK*)(DWORD hostContext, DWORD identity, DWORD length, void* block);
using HostRelease = void(CALLBACK*)(DWORD hostContext, DWORD identity, void* block);
using HostUnregister = void(CALLBACK*)(void* dispatchEntry);

// A simulator block that holds a request not yet committed or discarded.
struct OutstandingHostBuffer {
    std::uint8_t* data;
    std::uint32_t length;  // as asked of hostAllocate
};

// A connection's side of the bridge.
struct InProcessBridge {
    // Every request operation commits or discards its block before it
    // returns, so one entry is all that is ever in use between calls; a full
    // list sends the next request over the link instead.
    static constexpr std::size_t outstandingCapacity = 16;

    // The application's thread alone touches these.
    BridgeState bridgeState = BridgeState::NotInProcess;
    HWND hostWindow = nullptr;
    OutstandingHostBuffer outstandingHostBuffers[outstandingCapacity] = {};
    std::size_t outstandingCount = 0;

    // The simulator's threads read these to find the connection and call it.
    std::atomic<std::uint32_t> hostContext{0};
    // Published after the four functions below: whoever sees it set sees them.
    std::atomic<bool> hostRegistered{false};
    std::atomic<bool> registrationTaken{false};  // one HostFunctions record is ever accepted
    HostAllocate hostAllocate = nullptr;
    HostDiscard hostDiscard = nullptr;
    HostCommit hostCommit = nullptr;
    HostRelease hostRelease = nullptr;
    std::atomic<HostUnregister> hostUnregister{nullptr};  // the last accepted record's
};

// Establishment: joins the simulator when its main window is in this process.
void offerToBridge(Connection& connection);
// Dispatch, before the caller's callback: a reply to the open request that
// carries the simulator's context asks the simulator for its functions.
void openReplyHook(const std::uint8_t* message, Connection& connection, std::uint32_t length);

// Registered connections only. A zeroed simulator block for a request of
// `length` bytes, carrying the next send id; null when the simulator has none.
std::uint8_t* allocateHostRequest(Connection& connection, std::uint32_t length);
// Hands an abandoned request's block back unsent; false when it is no
// simulator block of that length.
bool discardHostRequest(Connection& connection, const std::uint8_t* block, std::uint32_t length);
// Hands every finished request to the simulator, oldest first.
void commitHostRequests(Connection& connection);
// Gives a dispatched host-owned message's block back to the simulator.
void returnHostMessage(Connection& connection, MessageBuffer& message);
// Closing: withdraws the dispatch entry when this is the last connection,
// and hands every block the connection still holds back to the simulator.
void withdrawFromHost(Connection& connection);

// The listed connection the simulator's identity and context name, or none.
ConnectionRef findBridgeConnection(std::uint32_t identity, std::uint32_t hostContext);

extern "C" {
// Called by the simulator with a HostFunctions or HostUnregister record:
// 1 accepted, 0 refused.
DWORD WINAPI registerHostFunctions(const void* record);
// Called by the simulator, on any thread, to queue a message it lends.
void WINAPI deliverHostMessage(DWORD hostContext, DWORD identity, DWORD length, void* message);
}
