// The client's end of the byte stream to the simulator: a TCP socket or the
// client end of a named pipe. It keeps one overlapped read and at most one
// overlapped write outstanding, cuts the incoming stream into messages for
// its owner, writes queued blocks strictly in order, and closes itself on
// the first failure, recording why. Completions run on the system's I/O
// completion pool, all through onIoComplete; where the handle allows it, an
// operation that completes during its call is finished by the caller
// instead, which saves a trip through the pool per read and per write.
//
// Lifetime is by intrusive reference count: the owner holds one reference,
// and every outstanding read or write holds one more, taken right before the
// call and given back by its completion (or at once when the call fails
// without pending). Whoever drops the last one destroys the link, possibly on
// a pool thread after the owner has let go.
#pragma once

#include "completion_status.h"
#include "framer.h"
#include "message_queue.h"
#include "pipe_wait.h"
#include "results.h"
#include "win32_handles.h"
#include "wire_trace.h"

#include <atomic>
#include <cstdint>

enum class LinkState : std::int32_t { Closed = 0, Connected = 2 };

class Link;

// One read or one write handed to the system. The completion routine gets the
// address of the OVERLAPPED base and turns it back into the whole operation.
struct OverlappedOp : OVERLAPPED {
    Link* link = nullptr;
    bool isSend = false;
    MessageRef message;  // the message being written (writes only), alive until its completion
    WSABUF buffer{};
    UniqueEvent event;  // pipe links only

    // Readies the system record for the next call, keeping the event.
    void prepare();
};

class Link {
public:
    explicit Link(LinkKind kind);
    virtual ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Connects a socket (family 2 or 23, `service` the port) or a pipe
    // (family unused; `service` the pipe's name, empty for the default),
    // binds it to the completion pool and issues the first read. Failure when
    // it did not connect; the link then holds nothing and nothing is pending.
    // A busy pipe is waited for out of `busyBudget`, or out of a budget of
    // the link's own when none is given.
    Outcome open(int family, const char* address, const char* service, std::uint32_t maxMessageSize, bool disableNagle,
                 PipeWaitBudget* busyBudget = nullptr);

    // Starts a new connection on the attached handle: drops queued writes,
    // draws a fresh identity. It never touches the receive side, which a read
    // completion may be framing on a pool thread at the same time.
    virtual void reset();
    virtual void close(CloseReason reason, std::int32_t status);
    // Hands a whole message to the owner, which copies what it keeps: the
    // bytes are the receive buffer's. False when there was no memory for it,
    // which closes the link. The base drops it.
    virtual bool deliver(const std::uint8_t* bytes, std::uint32_t length);
    // Follows the last deliver() of each read, also one whose framing then
    // failed, before the link closes: the owner may pass on a read's messages
    // together. The base does nothing.
    virtual void deliveredAll() {}

    // Issues the read that back-pressure held back, once: for the owner's
    // consumer, after it has taken enough messages. Nothing when no read was
    // held back or the link is no longer connected.
    void resumeReceive();

    // Read without the state lock on purpose: each is one atomic value that
    // only the close changes, and a caller that reads it a moment early
    // learns of the break at its next call.
    bool isBroken() const NO_THREAD_SAFETY_ANALYSIS { return closeReason.load() != CloseReason::None; }
    // True while back-pressure keeps the link from reading.
    bool readingHeldBack() const { return receiveHeld.load(); }
    // False, queuing nothing, when the link is not connected; the caller's
    // reference is untouched either way.
    bool enqueueSend(const MessageRef& ref);
    // Takes one more reference, for a holder that already knows the link alive.
    void retain() { refCount.fetch_add(1); }
    // Drops one reference; the last one destroys the link.
    void release();

    LinkKind kind() const { return linkKind; }
    std::uint32_t identity() const NO_THREAD_SAFETY_ANALYSIS { return linkIdentity.load(); }
    // Negative whenever isBroken() is true.
    std::int32_t failureStatus() const NO_THREAD_SAFETY_ANALYSIS { return failureStatusValue.load(); }
    CloseReason lastCloseReason() const NO_THREAD_SAFETY_ANALYSIS { return closeReason.load(); }
    std::int32_t referenceCount() const { return refCount.load(); }

    // Links constructed and not yet destroyed, in the whole process.
    static std::int32_t liveLinkCount();

protected:
    void setConnected() EXCLUDES(stateLock);
    // True while the owner holds so much of what was received that the link
    // should read no further; asked after each read has been framed. The
    // owner's consumer then calls resumeReceive once it has taken enough.
    virtual bool holdsTooMuch() const { return false; }
    bool nagleDisabled() const { return disableNagle; }
    // Sends each write at once on a socket link, under the state lock, so
    // the handle cannot leave the link meanwhile.
    void setNoDelay() EXCLUDES(stateLock);

private:
    friend void CALLBACK onIoComplete(DWORD status, DWORD bytes, OVERLAPPED* op);
    // They name the state lock in the order they declare.
    friend class ConnectionList;
    friend class Connection;

    bool attach(HANDLE connected, std::uint32_t maxMessageSize, bool disableNagle);

    // What became of a read or write handed to the system.
    enum class Issued {
        Pending,  // its completion will come on the pool
        AtOnce,   // it completed during the call, and no completion will come
        Refused,  // it failed at once, and the link is closed
    };
    Issued issue(OverlappedOp& op, DWORD& bytes) REQUIRES(stateLock);
    bool startReceive(DWORD& bytes) EXCLUDES(stateLock);
    bool issueReceive(DWORD& bytes) REQUIRES(stateLock);
    void startSend(bool fromCompletion) REQUIRES(stateLock);
    void readCompleted(DWORD bytes);
    bool frame(DWORD bytes);
    bool continueOrClose(DWORD bytes);
    void closeRefused(DWORD error) REQUIRES(stateLock);
    void releaseResources();
    SOCKET socketHandle() const REQUIRES(stateLock) { return reinterpret_cast<SOCKET>(systemHandle); }
    // The completion's first look, without the state lock on purpose: a
    // completion that comes after the close has nothing to do, and one that
    // sees the link connected a moment too long meets the close under the
    // lock in whatever it calls.
    bool closedSeenWithoutLock() const NO_THREAD_SAFETY_ANALYSIS { return linkState.load() == LinkState::Closed; }

    // The lock order and what re-enters this lock: see connection.h.
    CriticalSection stateLock ACQUIRED_AFTER(ReceiveQueue::lock)
        ACQUIRED_BEFORE(MessageQueue::lock, MessageTrace::lock, traceFileLock);
    // The system's socket or pipe handle. Leaves the link under stateLock,
    // and is used for a call only under it.
    HANDLE systemHandle GUARDED_BY(stateLock) = INVALID_HANDLE_VALUE;
    // Changed under stateLock. Atomic because some are read without it, each
    // by one accessor above that says why.
    std::atomic<LinkState> linkState GUARDED_BY(stateLock){LinkState::Closed};
    std::atomic<std::int32_t> failureStatusValue GUARDED_BY(stateLock){0};
    std::atomic<CloseReason> closeReason GUARDED_BY(stateLock){CloseReason::None};
    std::atomic<std::uint32_t> linkIdentity GUARDED_BY(stateLock){0};
    const LinkKind linkKind;
    // Takes its own lock, under stateLock or alone.
    MessageQueue sendQueue;
    // The write in flight, and the record it is.
    bool sendInFlight GUARDED_BY(stateLock) = false;
    OverlappedOp sendOp GUARDED_BY(stateLock);
    // Prepared and issued under stateLock; the system's from then until its
    // completion (or the issuing caller's, when it completed at once).
    OverlappedOp receiveOp GUARDED_BY(stateLock);
    // The one outstanding read's: framed by whoever finishes that read, one
    // read at a time; stateLock orders its free space to the next issue.
    Framer framer;
    // No read outstanding, by back-pressure. Sequentially consistent, with
    // the owner's held bytes: see startReceive.
    std::atomic<bool> receiveHeld{false};
    // Set by attach before the first operation is issued; fixed after.
    bool disableNagle = false;
    // Set when the handle queues no completion for a call that succeeds at
    // once: the caller finishes that operation itself, with no trip through
    // the pool.
    bool skipsPortOnSuccess = false;
    std::uint32_t maxMessageBytes = 1024;
    std::atomic<std::int32_t> refCount{1};
};

void CALLBACK onIoComplete(DWORD status, DWORD bytes, OVERLAPPED* op);
