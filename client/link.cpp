#include "link.h"

#include "dial.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr std::uint32_t largestRead = 65536;

std::atomic<std::int32_t> liveLinks{0};
std::atomic<std::uint32_t> linkIdentityCounter{0};

// Whether a socket's completions can skip the pool when a call succeeds at
// once: only when the provider behind it hands out the system's own handles,
// or such a completion could be lost.
bool providerSkipsPortOnSuccess(SOCKET socket) {
    WSAPROTOCOL_INFOA provider{};
    int size = sizeof provider;
    return getsockopt(socket, SOL_SOCKET, SO_PROTOCOL_INFOA, reinterpret_cast<char*>(&provider), &size) == 0 &&
           (provider.dwServiceFlags1 & XP1_IFS_HANDLES) != 0;
}

void closeHandleOf(LinkKind kind, HANDLE handle) {
    if (kind == LinkKind::Socket) {
        closesocket(reinterpret_cast<SOCKET>(handle));
    } else {
        CloseHandle(handle);
    }
}

}  // namespace

void OverlappedOp::prepare() {
    Internal = InternalHigh = 0;
    Offset = OffsetHigh = 0;
    hEvent = event.get();
}

Link::Link(LinkKind kind) : linkKind(kind) {
    receiveOp.link = sendOp.link = this;
    sendOp.isSend = true;
    liveLinks.fetch_add(1);
}

Link::~Link() {
    // Reached only when no operation is outstanding, so the events and the
    // last write's block are no longer the system's.
    if (systemHandle != INVALID_HANDLE_VALUE) {
        closeHandleOf(linkKind, systemHandle);
    }
    liveLinks.fetch_sub(1);
}

std::int32_t Link::liveLinkCount() {
    return liveLinks.load();
}

Outcome Link::open(int family, const char* address, const char* service, std::uint32_t maxMessageSize,
                   bool disableNagle, PipeWaitBudget* busyBudget) {
    PipeWaitBudget ownBudget;
    HANDLE connected = INVALID_HANDLE_VALUE;
    const bool dialed =
        linkKind == LinkKind::Socket
            ? dialSocket(family, address, service, onIoComplete, connected)
            : linkKind == LinkKind::Pipe &&
                  dialPipe(address, service, busyBudget ? *busyBudget : ownBudget, onIoComplete, connected);
    if (!dialed || !attach(connected, maxMessageSize, disableNagle)) {
        return Outcome::Failure;
    }
    reset();
    if (DWORD bytes = 0; startReceive(bytes) && continueOrClose(bytes)) {
        readCompleted(bytes);
    }
    return Outcome::Success;
}

bool Link::attach(HANDLE connected, std::uint32_t maxMessageSize, bool nagleOff) {
    if (!framer.attach()) {
        closeHandleOf(linkKind, connected);
        return false;
    }
    skipsPortOnSuccess =
        (linkKind == LinkKind::Pipe || providerSkipsPortOnSuccess(reinterpret_cast<SOCKET>(connected))) &&
        SetFileCompletionNotificationModes(connected, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS);
    maxMessageBytes = maxMessageSize;
    disableNagle = nagleOff;
    const CriticalSectionGuard guard(stateLock);
    systemHandle = connected;
    closeReason.store(CloseReason::None);
    linkState.store(LinkState::Closed);
    return true;
}

void Link::reset() {
    sendQueue.clear();
    const CriticalSectionGuard guard(stateLock);
    // A block still being written stays alive until its completion; the
    // system may read it until then.
    if (!sendInFlight) {
        sendOp.message.reset();
    }
    sendInFlight = false;
    std::uint32_t next = linkIdentityCounter.fetch_add(1) + 1;
    if (next == 0) {
        next = linkIdentityCounter.fetch_add(1) + 1;
    }
    linkIdentity.store(next);
    if (linkKind == LinkKind::Pipe) {
        // An event stays with its block for the link's whole life: one closed
        // while an operation is pending would let the system signal a stale
        // handle.
        for (OverlappedOp* op : {&sendOp, &receiveOp}) {
            if (!op->event) {
                op->event.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
                if (!op->event) {
                    std::printf("CreateEvent failed with %d.\n", static_cast<int>(GetLastError()));
                }
            }
        }
    }
}

void Link::setConnected() {
    const CriticalSectionGuard guard(stateLock);
    linkState.store(LinkState::Connected);
}

void Link::setNoDelay() {
    const CriticalSectionGuard guard(stateLock);
    const BOOL on = TRUE;
    setsockopt(socketHandle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void Link::close(CloseReason reason, std::int32_t status) {
    LinkState old;
    HANDLE closed = INVALID_HANDLE_VALUE;
    {
        // The handle leaves the link under the lock, so no read or write
        // issued under it can use a handle value that is already closed.
        CriticalSectionGuard guard(stateLock);
        old = linkState.exchange(LinkState::Closed);
        linkIdentity.store(0);
        if (reason != CloseReason::None && (old != LinkState::Closed || failureStatusValue.load() >= 0)) {
            // Callers take a broken link's status as a failure result: it has
            // to be negative whatever the system reported.
            failureStatusValue.store(status < 0 ? status : ResultFailure);
        }
        closeReason.store(reason);
        if (old != LinkState::Closed) {
            closed = std::exchange(systemHandle, INVALID_HANDLE_VALUE);
        }
    }
    if (closed == INVALID_HANDLE_VALUE) {
        return;
    }
    if (linkKind == LinkKind::Socket) {
        shutdown(reinterpret_cast<SOCKET>(closed), SD_BOTH);
        CancelIo(closed);
    }
    closeHandleOf(linkKind, closed);
}

bool Link::deliver(const std::uint8_t*, std::uint32_t) {
    return true;
}

bool Link::enqueueSend(const MessageRef& ref) {
    CriticalSectionGuard guard(stateLock);
    if (linkState.load() != LinkState::Connected) {
        return false;
    }
    sendQueue.push(ref);
    startSend(false);
    return true;
}

// Runs with stateLock held. Writes that complete at once are followed by
// the next in this loop, as their completions would have been.
void Link::startSend(bool fromCompletion) {
    if (!fromCompletion && sendInFlight) {
        return;  // the write in flight starts the next one when it completes
    }
    for (;;) {
        sendOp.message.reset();
        MessageRef next;
        sendQueue.pop(next);
        if (!next) {
            sendOp.buffer = WSABUF{};
            sendInFlight = false;
            return;
        }
        sendOp.buffer.len = next->length;
        sendOp.buffer.buf = reinterpret_cast<char*>(next->data());
        sendOp.message = std::move(next);
        // Also when the write is refused: nothing more is written until the
        // next reset.
        sendInFlight = true;
        DWORD bytes = 0;
        if (issue(sendOp, bytes) != Issued::AtOnce || !continueOrClose(bytes)) {
            return;
        }
    }
}

// Issues the next read unless the owner holds too much. True when it
// completed at once with `bytes`, which the caller then frames.
bool Link::startReceive(DWORD& bytes) {
    CriticalSectionGuard guard(stateLock);
    if (linkState.load() != LinkState::Connected) {
        return false;
    }
    // The flag goes up before the owner's holdings are read, and the owner's
    // consumer lowers its holdings before it reads the flag (both sequentially
    // consistent): at least one of the two sees the other, so a held-back
    // read always has someone to issue it.
    receiveHeld.store(true);
    if (holdsTooMuch()) {
        return false;
    }
    receiveHeld.store(false);
    return issueReceive(bytes);
}

void Link::resumeReceive() {
    if (!receiveHeld.load()) {
        return;
    }
    DWORD bytes = 0;
    bool atOnce = false;
    {
        CriticalSectionGuard guard(stateLock);
        // Under the lock only one caller finds the flag still up, and a read
        // completion that is deciding has finished deciding.
        atOnce = receiveHeld.exchange(false) && linkState.load() == LinkState::Connected && issueReceive(bytes);
    }
    if (atOnce && continueOrClose(bytes)) {
        readCompleted(bytes);
    }
}

// Runs with stateLock held. A read brings at most largestRead bytes, so that
// once a large message has grown the buffer, one read of tiny messages cannot
// take the owner far past its bound. True when it completed at once.
bool Link::issueReceive(DWORD& bytes) {
    receiveOp.buffer.len = std::min(framer.freeLength(), largestRead);
    receiveOp.buffer.buf = reinterpret_cast<char*>(framer.freeSpace());
    return issue(receiveOp, bytes) == Issued::AtOnce;
}

// Hands a read or write to the system with a reference of its own, which its
// completion gives back, or this call when there will be no completion.
// Runs with stateLock held.
Link::Issued Link::issue(OverlappedOp& op, DWORD& bytes) {
    op.prepare();
    refCount.fetch_add(1);
    DWORD error = 0;
    bytes = 0;
    if (linkKind == LinkKind::Socket) {
        DWORD flags = 0;
        const int result = op.isSend ? WSASend(socketHandle(), &op.buffer, 1, &bytes, 0, &op, nullptr)
                                     : WSARecv(socketHandle(), &op.buffer, 1, &bytes, &flags, &op, nullptr);
        if (result != 0) {
            error = static_cast<DWORD>(WSAGetLastError());
        }
    } else {
        const BOOL started = op.isSend ? WriteFile(systemHandle, op.buffer.buf, op.buffer.len, nullptr, &op)
                                       : ReadFile(systemHandle, op.buffer.buf, op.buffer.len, nullptr, &op);
        if (started) {
            bytes = static_cast<DWORD>(op.InternalHigh);
        } else {
            error = GetLastError();
        }
    }
    if (error == 0 && skipsPortOnSuccess) {
        release();  // the operation's reference, never the last
        return Issued::AtOnce;
    }
    if (error == 0 || error == ERROR_IO_PENDING) {
        return Issued::Pending;
    }
    closeRefused(error);
    return Issued::Refused;
}

// A read or write the system refuses at once (a peer that went away between
// two reads, say) would otherwise leave a link that looks healthy with no read
// outstanding: nobody would ever hear of the failure. It fails the link as its
// completion would have. Runs with stateLock held, which the close takes again.
// Reached from issue(), whose caller still holds a reference.
void Link::closeRefused(DWORD error) {
    const CompletionOutcome outcome = classifyRefusal(linkKind, error);
    close(outcome.reason, outcome.status);
    release();  // the operation's reference, never the last
}

// Frames a completed read and issues the next; reads that complete at once
// are framed in this loop too, rather than by nested calls.
void Link::readCompleted(DWORD bytes) {
    while (frame(bytes) && startReceive(bytes) && continueOrClose(bytes)) {
    }
}

// False, closing the link, when the stream is broken.
bool Link::frame(DWORD bytes) {
    const FrameResult result =
        framer.received(bytes, maxMessageBytes,
                        [this](const std::uint8_t* message, std::uint32_t length) { return deliver(message, length); });
    deliveredAll();
    const CompletionOutcome outcome = classifyFraming(result);
    if (outcome.reason != CloseReason::None) {
        close(outcome.reason, outcome.status);
        return false;
    }
    return true;
}

// What the completion routine would make of an operation that completed at
// once: false, closing the link, when it ends the connection (a read that
// brought nothing).
bool Link::continueOrClose(DWORD bytes) {
    const CompletionOutcome outcome = classifyCompletion(linkKind, 0, bytes);
    if (outcome.reason == CloseReason::None) {
        return true;
    }
    close(outcome.reason, outcome.status);
    return false;
}

void Link::release() {
    if (refCount.fetch_sub(1) == 1) {
        releaseResources();
        delete this;
    }
}

void Link::releaseResources() {
    sendQueue.clear();
    framer.release();
}

void CALLBACK onIoComplete(DWORD status, DWORD bytes, OVERLAPPED* overlapped) {
    if (!overlapped) {
        return;
    }
    auto* op = static_cast<OverlappedOp*>(overlapped);
    Link* link = op->link;
    if (!link->closedSeenWithoutLock()) {
        const CompletionOutcome outcome = classifyCompletion(link->kind(), status, bytes);
        if (outcome.reason != CloseReason::None) {
            link->close(outcome.reason, outcome.status);
        } else if (op->isSend) {
            CriticalSectionGuard guard(link->stateLock);
            link->startSend(true);
        } else {
            link->readCompleted(bytes);
        }
    }
    link->release();  // the completed operation's reference
}
