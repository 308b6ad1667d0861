// The in-process bridge, a connection's side of it. When the client library
// runs inside the process that owns the simulator's main window, a
// connection hands its requests to the simulator in blocks the simulator
// lends it, and the simulator hands it messages by address; both join the
// connection's usual paths. The connection is established over its link
// first, and whatever the simulator cannot take still goes over that link.
//
// The bridge knows no connection: it is handed the connection's
// outstanding blocks (under its request lock), identity, receive queue and
// whether it is the last one, where it needs them.
//
// The records exchanged with the simulator carry addresses in 4-byte fields,
// so only a 32-bit build takes part. A wider build never offers itself: no
// record is posted and every connection works over its link alone.
#pragma once

#include "message_buffer.h"
#include "message_queue.h"
#include "simconnect.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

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

// The library's own functions that the simulator is told of: the dispatch
// entry and the two it calls back. Only their addresses cross the bridge;
// they are defined above it.
struct BridgeEntryPoints {
    HRESULT(WINAPI* dispatch)(HANDLE handle, DispatchCallback callback, void* context);
    DWORD(WINAPI* registerHostFunctions)(const void* record);
    void(WINAPI* deliverHostMessage)(DWORD hostContext, DWORD identity, DWORD length, void* message);
};

// What a record the simulator hands to registerHostFunctions says.
struct HostRecord {
    enum class Kind { None, Functions, Unregister };
    Kind kind = Kind::None;
    // The connection the record is for.
    std::uint32_t identity = 0;
    std::uint32_t hostContext = 0;
    // Kind::Functions.
    HostAllocate hostAllocate = nullptr;
    HostDiscard hostDiscard = nullptr;
    HostCommit hostCommit = nullptr;
    HostRelease hostRelease = nullptr;
    // Kind::Unregister.
    HostUnregister hostUnregister = nullptr;
};

// Kind::None for anything but a whole HostFunctions or HostUnregister
// record, and always in a build that does not take part.
HostRecord readHostRecord(const void* record);

// A simulator block that holds a request not yet committed or discarded.
struct OutstandingHostBuffer {
    std::uint8_t* data;
    std::uint32_t length;  // as asked of hostAllocate
    std::uint32_t owner;   // the identity it was allocated under, which its commit or discard names
};

// A connection's simulator blocks not yet committed or discarded, oldest
// first; the connection keeps them under its request lock. Every request
// operation commits or discards its block before it returns, so one entry
// is all that is ever in use between calls; a full list sends the next
// request over the link instead.
class OutstandingHostBuffers {
public:
    static constexpr std::size_t capacity = 16;

    std::size_t count() const { return used; }
    bool full() const { return used == capacity; }
    void add(const OutstandingHostBuffer& entry) { entries[used++] = entry; }
    // Where the entry for `block` of `length` bytes is; count() when none is.
    std::size_t find(const std::uint8_t* block, std::uint32_t length) const;
    // Takes the entry at `index` out; the others keep their order, since they
    // are committed oldest first.
    OutstandingHostBuffer takeOut(std::size_t index);

private:
    OutstandingHostBuffer entries[capacity] = {};
    std::size_t used = 0;
};

// A connection's side of the bridge. `identity` is always the connection's
// link identity, which names the connection to the simulator.
//
// Who touches what: the outstanding list is the connection's request lock's,
// which the bridge is handed. The simulator's functions and context are
// stored once, by whichever thread registers, and published by
// `hostRegistered`; the state and the window are written by the thread that
// offers (the application's, before its handle is given out) and by whichever
// thread dispatches the open reply, the simulator's own in the dispatch-all
// form, and published by `bridgeState`.
class InProcessBridge {
public:
    InProcessBridge() = default;
    InProcessBridge(const InProcessBridge&) = delete;
    InProcessBridge& operator=(const InProcessBridge&) = delete;

    // Establishment: joins the simulator when its main window is in this
    // process. The only live connection also posts the dispatch entry.
    void offer(bool onlyConnection, const BridgeEntryPoints& entries);
    // Dispatch, before the caller's callback: a reply to the open request
    // that carries the simulator's context asks the simulator for its
    // functions.
    void onOpenReply(const std::uint8_t* message, std::uint32_t length, std::uint32_t identity);
    // The simulator's Kind::Functions or Kind::Unregister record for this
    // connection, taken: the first functions record only, and an unregister
    // record only once registered. False when refused. `entries` are kept
    // for the withdrawal, since the simulator may register a connection that
    // was never offered (one opened before its window existed).
    bool accept(const HostRecord& record, const BridgeEntryPoints& entries);

    // True once the simulator's functions are stored; whoever sees it true
    // sees them.
    bool registered() const { return hostRegistered.load(std::memory_order_acquire); }
    BridgeState state() const { return bridgeState.load(std::memory_order_acquire); }
    std::uint32_t context() const { return hostContext.load(); }
    // The allocate function stored, null before registration.
    HostAllocate allocator() const { return registered() ? hostAllocate : nullptr; }

    // Registered connections only. A zeroed simulator block for a request of
    // `length` bytes, listed in `outstanding`; null when the simulator has
    // none or the list is full.
    std::uint8_t* allocateRequest(OutstandingHostBuffers& outstanding, std::uint32_t identity, std::uint32_t length);
    // Hands an abandoned request's block back unsent; false when it is no
    // listed block of that length.
    bool discardRequest(OutstandingHostBuffers& outstanding, const std::uint8_t* block, std::uint32_t length);
    // Hands every listed request to the simulator, oldest first.
    void commitRequests(OutstandingHostBuffers& outstanding);
    // Gives a host-owned message's block back to the simulator, under the
    // identity it was lent under: the link's own may have changed since.
    void returnMessage(MessageBuffer& message);
    // Hands a lent block straight back, never queued.
    void returnBlock(std::uint32_t lentUnder, std::uint8_t* block);
    // Closing, by the close that has taken the requests over: withdraws the
    // dispatch entry when this is the last connection, drains `queue`, which
    // shuts it to the simulator, and hands every block the connection still
    // holds, lent or `outstanding`, back to the simulator.
    void withdraw(bool lastConnection, ReceiveQueue& queue, OutstandingHostBuffers& outstanding);

private:
    std::atomic<BridgeState> bridgeState{BridgeState::NotInProcess};
    HWND hostWindow = nullptr;  // written before bridgeState says HostWindowFound

    // Set by offer, or by the registration of a connection never offered;
    // always the same table, the library's own.
    std::atomic<const BridgeEntryPoints*> entryPoints{nullptr};
    // The simulator's threads read these to find the connection and call it.
    std::atomic<std::uint32_t> hostContext{0};
    // Published after the four functions below and the entry points: whoever
    // sees it set sees them.
    std::atomic<bool> hostRegistered{false};
    std::atomic<bool> registrationTaken{false};  // one HostFunctions record is ever accepted
    HostAllocate hostAllocate = nullptr;
    HostDiscard hostDiscard = nullptr;
    HostCommit hostCommit = nullptr;
    HostRelease hostRelease = nullptr;
    std::atomic<HostUnregister> hostUnregister{nullptr};  // the last accepted record's
};
