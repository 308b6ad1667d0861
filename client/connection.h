// One connection to the simulator: a link with a send buffer in which
// requests are built in place, a send-id counter, the receive queue, the
// caller's notification targets and the in-process bridge. The handle the
// client operations hand out names a connection by a serial number that is
// never given out again, so a closed handle can never reach a connection
// opened later, whatever address that one has.
//
// Threading contract. The application's threads open, build requests,
// dispatch and close; the system's completion pool frames reads and finishes
// writes; the simulator's threads, in its own process, lend messages,
// register, and may dispatch in the dispatch-all form. The locks, outer
// first; the annotations beside each field and function say which guards
// what and declare this order, and the test command has clang check them:
//   1. Connection::requestLock: a request's turn, from its look at the claim
//      to its flush (RequestTurn). It re-enters on one thread. A thread that
//      holds one connection's takes another's only if it is free at once,
//      and otherwise that request fails with nothing sent: two threads each
//      inside a simulator function called for its own request can therefore
//      never wait for each other. The close only waits on it for a request
//      in flight (RequestTakeover), then flushes and withdraws without it,
//      owning what it guards: the claim turns every later request away
//      under the lock. A close waits so even on a thread that holds another
//      connection's request lock.
//   2. the connection-list lock (ConnectionList's, taken by
//      ConnectionListLock): one walk or one change of the process-wide list;
//      a reference taken under it keeps a found connection alive after it.
//   3. the receive-queue lock (ReceiveQueue's own): one push, pop, append or
//      drain step; whoever holds it calls out to nothing.
//   4. Link::stateLock: issuing a read or write, the handle leaving the
//      link, the send side's state. The link's close takes it again while a
//      refused call holds it, which is why it is a critical section: it
//      re-enters.
//   5. the send-queue lock (Link's sendQueue's own): one push, pop or clear,
//      under the state lock or alone.
//   6. the dispatch target's lock: one read or write of the remembered
//      callback and context; calls out to nothing.
//   7. the message trace's lock (MessageTrace): one count or line, under any
//      of the above; the link's close tells the count under 4.
//   8. the trace file's lock: one line, under any of the others.
// Apart from these, the Windows Sockets lock (winsock.cpp's own): the start
// and the last close's decision to end it, taken under none of the others
// and taking none.
// Each lock declares its place against every other it can name, so that
// clang refuses any two of them taken out of this order in one function.
// Atomics that must stay sequentially consistent: the receive queue's
// held-byte count and the link's receiveHeld flag, whose store-then-load on
// each side lets at least one side see the other, so that a read held back by
// the bound is always resumed.
//
// What the simulator may do from inside its functions, in its own process,
// and under which lock each runs:
//   - hostAllocate, hostCommit and hostDiscard run on the thread of the
//     request, under its request lock (1), or, for the close's own flush and
//     discards, under none. They may re-enter on that thread: dispatch, also
//     the dispatch-all form, and from a callback send on this connection or
//     another; each block is committed or discarded exactly once all the
//     same. A request on another connection whose lock another thread holds
//     fails with 0x80004005 instead of waiting; a close of another
//     connection waits for a request in flight on it like any close. They
//     must not wait for a thread that sends on, or closes, a connection
//     whose request lock this thread holds: that thread waits for the lock
//     (unless it sends and holds a request lock itself, when its request
//     fails at once).
//   - hostRelease runs under whatever lock its caller holds: none when a
//     dispatch or the close's drain gives a message back on a thread of its
//     own, the request lock when the simulator dispatches, or lends to a
//     connection whose drain has begun, from inside hostAllocate, hostCommit
//     or hostDiscard. hostUnregister runs under none. Both may lend
//     (deliverHostMessage) on any thread and wait for it; a lend that comes
//     once the close's drain has begun is handed straight back with
//     hostRelease. A lend to a connection that has not registered is not
//     taken: the block stays the simulator's. hostRelease must not throw:
//     where it runs at the end of a dispatch step, an exception out of it
//     ends the process.
//   - No function may close the connection it was called for.
#pragma once

#include "bridge.h"
#include "link.h"
#include "message_cache.h"
#include "requests.h"
#include "results.h"
#include "simconnect.h"
#include "thread_safety.h"
#include "wire_trace.h"

#include <atomic>
#include <cstdint>

class Connection;
class ConnectionProbe;
class ConnectionRef;

// What a close does with the requests built and not yet sent.
enum class PendingRequests {
    Flush,  // the caller's close: they go first
    Drop,   // a connection never given out, whose open request went alone
};

// The process-wide list of connections, in order of construction. It is
// changed on the application's threads and walked by lookups on any thread,
// the simulator's included; its lock guards the ends and every connection's
// neighbours, and is held around one walk or one change only.
// There is one, connectionList, and its operations are its own.
class ConnectionList;
// Never destroyed: the simulator's threads may still look a connection up
// while the process ends, after the runtime has begun destroying what it
// holds.
extern ConnectionList& connectionList;

class ConnectionList {
public:
    CriticalSection lock ACQUIRED_BEFORE(ReceiveQueue::lock, Link::stateLock, MessageQueue::lock, MessageTrace::lock,
                                         traceFileLock){100};

    static Connection* first() REQUIRES(connectionList.lock) { return connectionList.head; }
    // The listed connection a handle names, unless its close has begun.
    static Connection* findOpen(HANDLE handle) REQUIRES(connectionList.lock);
    // A connection's own: joins it to the end of the list, and takes it off.
    static void join(Connection* connection) EXCLUDES(connectionList.lock);
    static void leave(Connection* connection) EXCLUDES(connectionList.lock);

private:
    Connection* head GUARDED_BY(lock) = nullptr;
    Connection* tail GUARDED_BY(lock) = nullptr;
};

class Connection final : public Link {
public:
    static constexpr std::uint32_t sendCapacity = 41088;
    // The receive queue's bound, in bytes with ReceiveQueue's per-message
    // overhead: eight of the largest messages the framing takes (1 MiB), so
    // no simulator traffic waits on it but a flood the caller does not
    // dispatch. Past it the link reads nothing more, and the simulator's
    // writes wait in the transport, until dispatch has taken the queue under
    // the low-water mark; nothing is dropped. The read that crosses the bound
    // is queued whole, so the queue can pass it by one message of up to
    // 1 MiB, or by one 64 KiB read of 4-byte messages with their overhead
    // (16384 * (4 + 68) bytes on 32-bit, 16384 * (4 + 96) on 64-bit).
    static constexpr std::size_t receiveBound = std::size_t{8} * 1024 * 1024;
    static constexpr std::size_t receiveLowWater = receiveBound / 2;

    // Constructed with the handle's reference; joins the process-wide list.
    explicit Connection(LinkKind kind);
    ~Connection() override;

    void reset() override;
    void close(CloseReason reason, std::int32_t status) override;
    bool deliver(const std::uint8_t* bytes, std::uint32_t length) override;
    void deliveredAll() override;

    // What the client operations take and give out for this connection.
    HANDLE handle() const;

    // Where the caller is told that something arrived. Set before the link
    // opens: the first read may complete, and notify, at once.
    void setNotifyTargets(HWND window, UINT message, HANDLE event);
    // Establishment: joins the simulator when it runs in this process.
    void offerBridge(const BridgeEntryPoints& entries);

    // A request's steps, in its turn. beginRequest reserves the block and
    // writes its header: Success, BrokenLink or Failure. releaseRequest gives
    // back the block reserved last: a simulator block unsent, or the send
    // buffer's last block zeroed again; Failure when the block is neither.
    // flushRequests commits simulator blocks, then hands the pending requests
    // to the link as one block; Failure when the send buffer held nothing.
    Outcome beginRequest(RequestType type, std::uint32_t length, std::uint8_t*& block) REQUIRES(requestLock);
    Outcome releaseRequest(std::uint8_t* block, std::uint32_t length) REQUIRES(requestLock);
    Outcome flushRequests() REQUIRES(requestLock);
    // The next send id: 1, 2, ..., 0xFFFFFFFF, 1, ...; 0 is never sent.
    std::uint32_t nextSendId() REQUIRES(requestLock);
    // The open request, on a connection whose handle is not given out yet.
    Outcome sendOpenRequest(const char* name) EXCLUDES(requestLock);

    // Receiving: hands each queued message to `callback` on this thread,
    // remembering the callback for the dispatch-all form, which calls
    // dispatchRemembered. BrokenLink when the link is broken afterwards.
    Outcome dispatch(DispatchCallback callback, void* context);
    void dispatchRemembered();
    // Messages waiting for dispatch, and their bytes with their overhead.
    std::size_t queuedCount() const { return receiveQueue.count(); }
    std::size_t queuedBytes() const { return receiveQueue.heldBytes(); }

    // The simulator's calls, in its own process: a record of its functions
    // taken (false when refused), and a message it lends. A lent message is
    // taken only on a registered connection, and then queued or, once the
    // close's drain has begun, handed straight back: every block taken goes
    // back exactly once. One lent to a connection that has not registered is
    // not taken and stays the simulator's.
    bool acceptHostRecord(const HostRecord& record, const BridgeEntryPoints& entries);
    void lend(std::uint8_t* block, std::uint32_t length, std::uint32_t identity);
    // What the bridge has done so far, to be read.
    const InProcessBridge& bridgeSide() const { return bridge; }
    // Listed after this one: for walks under the list's lock.
    Connection* listedNext() const REQUIRES(connectionList.lock) { return next; }
    // Set once the close has claimed the connection.
    bool claimed() const { return closing.load(); }

private:
    friend class RequestTurn;
    friend class RequestTakeover;
    friend class ConnectionList;
    friend class ConnectionProbe;  // the tests' view of the send buffer
    friend Connection* claimConnection(HANDLE handle);
    friend Outcome closeConnection(Connection* connection, PendingRequests pending);

    bool holdsTooMuch() const override;
    void notify();
    // For the dispatcher after each take: lets a link held back by the bound
    // read again once the queue is under the low-water mark.
    void messageTaken();
    Outcome allocateRequest(std::uint8_t*& block, std::uint32_t length) REQUIRES(requestLock);
    // The dispatch loop itself, with the target it is given; remembers nothing.
    Outcome drain(DispatchCallback callback, void* context);

    const std::uintptr_t serial;
    // Blocks of small received messages for reuse; declared before the
    // queues, so that it outlives every message they hold. Taken from by the
    // framing context only; given back to from any thread without a lock.
    MessageCache messageCache;
    // Takes its own lock; empty() and heldBytes() are read without it.
    ReceiveQueue receiveQueue;
    // The messages of the read being framed, queued together once it is:
    // touched only by whoever frames, one read at a time.
    MessageList arriving;
    // Set before the link opens, so before anything can arrive; read by
    // whoever notifies.
    std::atomic<HWND> notifyWindow{nullptr};
    std::atomic<UINT> notifyMessage{0};
    std::atomic<HANDLE> notifyEvent{nullptr};
    // Remembered by dispatch on the caller's thread, read by the dispatch-all
    // form on whichever thread runs it: the two go together.
    CriticalSection dispatchTargetLock ACQUIRED_AFTER(connectionList.lock, ReceiveQueue::lock, Link::stateLock,
                                                      MessageQueue::lock)
        ACQUIRED_BEFORE(MessageTrace::lock, traceFileLock);
    DispatchCallback dispatchCallback GUARDED_BY(dispatchTargetLock) = nullptr;
    void* dispatchContext GUARDED_BY(dispatchTargetLock) = nullptr;
    // Held by a request from its look at `closing` until its flush, and
    // waited on by the close before its own flush: a request racing the close
    // of its handle either leaves whole before that flush or sees the claim
    // and sends nothing.
    CriticalSection requestLock ACQUIRED_BEFORE(connectionList.lock, ReceiveQueue::lock, Link::stateLock,
                                                MessageQueue::lock, dispatchTargetLock, MessageTrace::lock,
                                                traceFileLock);
    // Requests built and not yet flushed run from the start of the buffer to
    // sendPosition; everything after it is zero, so reserved space is too.
    std::uint8_t sendBuffer[sendCapacity] GUARDED_BY(requestLock) = {};
    std::uint32_t sendPosition GUARDED_BY(requestLock) = 0;
    std::uint32_t sendIdCounter GUARDED_BY(requestLock) = 0;
    // The simulator's blocks that hold requests not yet committed or
    // discarded; the bridge is handed them where it needs them.
    OutstandingHostBuffers hostBlocks GUARDED_BY(requestLock);
    // Neighbours in the process-wide list.
    Connection* prev GUARDED_BY(connectionList.lock) = nullptr;
    Connection* next GUARDED_BY(connectionList.lock) = nullptr;
    InProcessBridge bridge;
    // What the trace says of the messages received, bounded under a flood.
    MessageTrace messageTrace;
    // Set when the close begins: from then on the handle names nothing and
    // nobody is notified (the caller may already have released its window or
    // event). Set under the list lock by the close's claim; a request looks
    // at it only in its turn.
    std::atomic<bool> closing{false};
};

// A request's turn on its connection: passes the tests' pause, then takes the
// request lock, and tells whether the request may go on. A thread that
// already holds a request lock (it is inside a simulator function called for
// a request) takes this one only if it is free at once, or it is its own.
class SCOPED_CAPABILITY RequestTurn {
public:
    enum class Answer {
        Taken,    // the lock is held and the connection open: go on
        Claimed,  // a close has claimed the connection: send nothing
        Busy,     // another thread holds the lock while this one holds another's
    };

    explicit RequestTurn(Connection& connection) ACQUIRE(connection.requestLock);
    ~RequestTurn() RELEASE();
    RequestTurn(const RequestTurn&) = delete;
    RequestTurn& operator=(const RequestTurn&) = delete;

    Answer answer() const { return outcome; }

private:
    Connection& connection;
    bool entered = false;
    Answer outcome = Answer::Busy;
};

// The close's hold on what the request lock guards, from its takeover of
// the requests through its withdrawal from the simulator. The constructor
// waits for a request in flight and lets the lock go at once: the claim is
// set, so every request that takes the lock later sees it and leaves, and
// the close then owns what the lock guards without holding it. It must not
// hold it: a simulator function that the close's commit calls may wait for a
// thread that sends on this connection, whose request must then fail at once
// rather than wait for the close.
class SCOPED_CAPABILITY RequestTakeover {
public:
    explicit RequestTakeover(Connection& connection) ACQUIRE(connection.requestLock);
    ~RequestTakeover() RELEASE() {}
    RequestTakeover(const RequestTakeover&) = delete;
    RequestTakeover& operator=(const RequestTakeover&) = delete;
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
class SCOPED_CAPABILITY ConnectionListLock {
public:
    ConnectionListLock() ACQUIRE(connectionList.lock) { connectionList.lock.enter(); }
    ~ConnectionListLock() RELEASE() { connectionList.lock.leave(); }
    ConnectionListLock(const ConnectionListLock&) = delete;
    ConnectionListLock& operator=(const ConnectionListLock&) = delete;
};

// The first connection of the list, in order of construction; null when
// there is none. For tests, which hold the list still by having nothing else
// running.
Connection* firstConnection() EXCLUDES(connectionList.lock);
// Connections constructed and not yet destroyed.
std::int32_t liveConnectionCount();
// The open connection a handle names, or none.
ConnectionRef findConnection(HANDLE handle) EXCLUDES(connectionList.lock);
// The first open connection listed after the one `handle` names (from the
// start for a null handle), or none: a walk that holds no lock between steps.
ConnectionRef nextConnection(HANDLE handle) EXCLUDES(connectionList.lock);
// Takes the connection a handle names for its close: from now on the handle
// names nothing. Null when it names no open connection.
Connection* claimConnection(HANDLE handle) EXCLUDES(connectionList.lock);
// The listed connection the simulator's identity and context name, or none.
// Identity 0 names none: no open link has it.
ConnectionRef findBridgeConnection(std::uint32_t identity, std::uint32_t hostContext) EXCLUDES(connectionList.lock);

// The close of a claimed connection, or of one never given out: takes the
// requests over, flushes them or not, pauses, withdraws from the simulator,
// unlinks, closes and resets the link and drops the handle's reference; when
// no connection is left, waits a while for the last links to go and ends
// Windows Sockets. Failure for a null connection.
Outcome closeConnection(Connection* connection, PendingRequests pending);
