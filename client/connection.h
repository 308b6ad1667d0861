// One connection to the simulator: a link with a send buffer in which
// requests are built in place, a send-id counter, the receive queue, the
// caller's notification targets and the in-process bridge. The handle the
// client operations hand out names a connection by a serial number that is
// never given out again, so a closed handle can never reach a connection
// opened later, whatever address that one has.
//
// Threading contract. The application's thread opens, builds requests,
// dispatches and closes; the system's completion pool frames reads and
// finishes writes; the simulator's threads, in its own process, lend
// messages and register. There are six locks, always taken in this order,
// outer first, and none is ever taken while holding one further down:
//   1. Connection::requestLock: a request from its look at `closing` to its
//      flush. The close only waits on it for a request in flight, then
//      flushes without it. It re-enters on one thread.
//   2. the connection-list lock (ConnectionListLock): one walk or one change
//      of the process-wide list; a reference taken under it keeps a found
//      connection alive after it.
//   3. the receive-queue lock (receiveQueue.lock): one push, pop, append or
//      drain step; whoever holds it calls out to nothing.
//   4. Link::stateLock: issuing a read or write, the handle leaving the
//      link, the send side's state. The link's close takes it again while a
//      refused call holds it, which is why it is a critical section: it
//      re-enters.
//   5. the send-queue lock (Link's sendQueue.lock): one push, pop or clear,
//      under the state lock or alone.
//   6. the trace's lock: one line, under any of the others.
// The simulator's functions may be called under 1 and may call back into
// the library (2, then 3). Atomics that must stay sequentially consistent:
// the receive queue's held-byte count and the link's receiveHeld flag, whose
// store-then-load on each side lets at least one side see the other, so that
// a read held back by the bound is always resumed.
//
// What the simulator may do from inside its functions, in its own process:
//   - hostAllocate, hostCommit, hostDiscard run under 1, on the thread of the
//     request. They may re-enter on that thread: dispatch (also the
//     dispatch-all form), and from its callback send on this connection;
//     each block is committed or discarded exactly once all the same. They
//     must not wait for another thread that sends on, or closes, the same
//     connection: that thread waits for 1, which this one holds. A close's
//     own flush holds no lock, so a thread that sends on a connection being
//     closed fails at once and may be waited for.
//   - hostRelease and hostUnregister run under no lock of the library's.
//     They may lend (deliverHostMessage) on any thread and wait for it; a
//     lend that comes once the close's drain has begun is handed straight
//     back with hostRelease.
//   - No function may close the connection it was called for.
#pragma once

#include "bridge.h"
#include "link.h"
#include "message_cache.h"
#include "requests.h"
#include "results.h"
#include "simconnect.h"
#include "wire_trace.h"

#include <atomic>
#include <cstdint>

class Connection final : public Link {
public:
    static constexpr std::uint32_t sendCapacity = 41088;
    // The receive queue's bound, in bytes with MessageQueue's per-message
    // overhead: eight of the largest messages the framing takes (1 MiB), so
    // no simulator traffic waits on it but a flood the caller does not
    // dispatch. Past it the link reads nothing more, and the simulator's
    // writes wait in the transport, until dispatch has taken the queue under
    // the low-water mark; nothing is dropped. The read that crosses the bound
    // is queued whole, so the queue can pass it by one message of up to
    // 1 MiB, or by one 64 KiB read of 4-byte messages with their overhead
    // (16384 * (4 + 68) bytes on 32-bit, 16384 * (4 + 96) on 64-bit).
    static constexpr std::size_t receiveBound = 8 * 1024 * 1024;
    static constexpr std::size_t receiveLowWater = receiveBound / 2;

    // Constructed with the handle's reference; joins the process-wide list.
    explicit Connection(LinkKind kind);
    ~Connection() override;

    void reset() override;
    void close(CloseReason reason, std::int32_t status) override;
    bool deliver(const std::uint8_t* bytes, std::uint32_t length) override;
    void deliveredAll() override;
    // For the dispatcher after each take: lets a link held back by the bound
    // read again once the queue is under the low-water mark.
    void messageTaken();
    // Queues a message the simulator lends, or, once the close's drain has
    // begun, hands it straight back: every lent block goes back exactly once.
    void enqueueHostMessage(const MessageRef& message);

    // What the client operations take and give out for this connection.
    HANDLE handle() const;

    // Blocks of small received messages for reuse; declared before the
    // queues, so that it outlives every message they hold. Taken from by the
    // framing context only; given back to from any thread without a lock.
    MessageCache messageCache;
    // Guarded by its own lock; empty() and heldBytes() are read without it.
    ReceiveQueue receiveQueue;
    // The messages of the read being framed, queued together once it is:
    // touched only by whoever frames, one read at a time.
    MessageQueue arriving;
    // Set before the link opens, so before anything can arrive; read by
    // whoever notifies.
    HWND notifyWindow = nullptr;
    UINT notifyMessage = 0;
    HANDLE notifyEvent = nullptr;
    // The application's thread's, in dispatch.
    DispatchCallback dispatchCallback = nullptr;
    void* dispatchContext = nullptr;
    // Held by a request from its look at `closing` until its flush, and
    // waited on by the close before its own flush: a request racing the close
    // of its handle either leaves whole before that flush or sees the claim
    // and sends nothing. Guards the send buffer, the send-id counter and the
    // bridge's outstanding blocks once the handle is given out, until the
    // close takes them over.
    CriticalSection requestLock;
    // Requests built and not yet flushed run from the start of the buffer to
    // sendPosition; everything after it is zero, so reserved space is too.
    // Guarded by requestLock, as is sendIdCounter.
    std::uint8_t sendBuffer[sendCapacity] = {};
    std::uint32_t sendPosition = 0;
    std::uint32_t sendIdCounter = 0;
    // Neighbours in the process-wide list; guarded by ConnectionListLock.
    Connection* prev = nullptr;
    Connection* next = nullptr;
    InProcessBridge bridge;
    // What the trace says of the messages received, bounded under a flood.
    MessageTrace messageTrace;
    // Set when the close begins: from then on the handle names nothing and
    // nobody is notified (the caller may already have released its window or
    // event). Set under ConnectionListLock by the close's claim.
    std::atomic<bool> closing{false};

private:
    bool holdsTooMuch() const override;
    void notify();

    const std::uintptr_t serial;
};

// A reference of its own to a connection, given back when it goes: a
// connection looked up by one thread stays alive while it is used, even if
// another thread closes it meanwhile.
class ConnectionRef {
public:
    ConnectionRef() = default;
    // Takes a reference to a connection that is known to be alive.
    explicit ConnectionRef(Connection* connection);
    ConnectionRef(ConnectionRef&& other) noexcept;
    ConnectionRef& operator=(ConnectionRef&& other) noexcept;
    ConnectionRef(const ConnectionRef&) = delete;
    ConnectionRef& operator=(const ConnectionRef&) = delete;
    ~ConnectionRef();

    Connection* get() const { return connection; }
    Connection* operator->() const { return connection; }
    explicit operator bool() const { return connection != nullptr; }

private:
    Connection* connection = nullptr;
};

// Holds the process-wide connection list still: it is changed on the
// application's thread and walked by the simulator's threads too. Held only
// around one walk or one change.
class ConnectionListLock {
public:
    ConnectionListLock();
    ~ConnectionListLock();
    ConnectionListLock(const ConnectionListLock&) = delete;
    ConnectionListLock& operator=(const ConnectionListLock&) = delete;
};

// The first connection of the list, in order of construction; read with
// ConnectionListLock held.
Connection* firstConnection();
// Connections constructed and not yet destroyed.
std::int32_t liveConnectionCount();
// The open connection a handle names, or none.
ConnectionRef findConnection(HANDLE handle);
// The first open connection listed after the one `handle` names (from the
// start for a null handle), or none: a walk that holds no lock between steps.
ConnectionRef nextConnection(HANDLE handle);
// Takes the connection a handle names for its close: from now on the handle
// names nothing. Null when it names no open connection.
Connection* claimConnection(HANDLE handle);
// The listed connection the simulator's identity and context name, or none.
ConnectionRef findBridgeConnection(std::uint32_t identity, std::uint32_t hostContext);
// The connection's own: joins it to the end of the list, and takes it off.
void listConnection(Connection* connection);
void unlistConnection(Connection* connection);

// Null but in tests that must hold a request between the lookup of its
// handle and its request lock: the one place where a close can claim the
// handle unseen by the lookup, so that only the look under the lock tells.
extern std::atomic<void (*)(Connection&)> beforeRequestLock;

// The next send id: 1, 2, ..., 0xFFFFFFFF, 1, ...; 0 is never sent.
std::uint32_t nextSendId(Connection& connection);
// The client operations' start of every request: reserves the block and
// writes its header. Success, BrokenLink or Failure.
Outcome beginRequest(Connection* connection, RequestType type, std::uint32_t length, std::uint8_t*& block);
// Gives back the block reserved last: a simulator block unsent, or the send
// buffer's last block zeroed again. Failure when the block is neither.
Outcome releaseRequest(Connection* connection, std::uint8_t* block, std::uint32_t length);
// Commits simulator blocks, then hands the pending requests to the link as
// one block. Failure when the send buffer held nothing or no connection.
Outcome flushRequests(Connection* connection);
// Where the caller is told that something arrived. Set before the link
// opens: the first read may complete, and notify, at once.
struct NotifyTargets {
    HWND window = nullptr;
    UINT message = 0;
    HANDLE event = nullptr;
};
void setNotifyTargets(Connection* connection, HWND window, UINT message, HANDLE event);
// Pauses, unlinks, closes and resets the link and drops the handle's
// reference, without flushing; when no connection is left, waits a while for
// the last links to go and ends Windows Sockets. Failure for a null connection.
Outcome closeConnection(Connection* connection);
