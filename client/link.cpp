#include "link.h"

#include "bounded_text.h"
#include "results.h"
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Completion statuses as the pool reports them: NT status values.
constexpr DWORD statusPartialPipeRead = 0x80000005;  // only part of a pipe message read
constexpr DWORD statusCancelled = 0xC0000120;
constexpr DWORD statusRemoteDisconnect = 0xC000013C;
constexpr DWORD statusGracefulDisconnect = 0xC000013E;
constexpr DWORD statusPipeBroken = 0xC000014B;
constexpr DWORD statusConnectionReset = 0xC000020D;
constexpr std::int32_t statusAborted = static_cast<std::int32_t>(0x80004004);
constexpr std::int32_t statusOutOfMemory = static_cast<std::int32_t>(0x8007000E);

constexpr DWORD errorPipeBusy = 231;
constexpr DWORD errorIoPending = 997;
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

bool isEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

void closeHandleOf(LinkKind kind, HANDLE handle) {
    if (kind == LinkKind::Socket) {
        closesocket(reinterpret_cast<SOCKET>(handle));
    } else {
        CloseHandle(handle);
    }
}

// The completion pool reports NT status values on some systems and their
// Win32 error translations on others (Wine); these become the NT values, and
// any other Win32 error its HRESULT, so that what is recorded is negative.
DWORD ntStatusOf(DWORD status) {
    if (status == 0 || status > 0xFFFF) {
        return status;
    }
    switch (status) {
    case ERROR_MORE_DATA:
        return statusPartialPipeRead;
    case ERROR_OPERATION_ABORTED:
        return statusCancelled;
    case ERROR_NETNAME_DELETED:
        return statusRemoteDisconnect;
    case ERROR_BROKEN_PIPE:
        return statusPipeBroken;
    case WSAECONNRESET:
        return statusConnectionReset;
    default:
        return 0x80070000 | status;
    }
}

}  // namespace

const char* closeReasonName(CloseReason reason) {
    switch (reason) {
    case CloseReason::None: return "closed in order";
    case CloseReason::MessageTooLarge: return "message too large";
    case CloseReason::MessageTooSmall: return "message too small";
    case CloseReason::OutOfMemory: return "out of memory";
    case CloseReason::PeerClosed: return "the simulator closed the connection";
    case CloseReason::Disconnected: return "disconnected";
    case CloseReason::Cancelled: return "cancelled";
    case CloseReason::IoFailed: return "read or write failed";
    }
    return "unknown";
}

CompletionOutcome classifyCompletion(LinkKind kind, DWORD reported, DWORD bytes) {
    const DWORD status = ntStatusOf(reported);
    const auto failed = [status](CloseReason reason) {
        return CompletionOutcome{reason, static_cast<std::int32_t>(status)};
    };
    if (status != 0 && !(status == statusPartialPipeRead && kind == LinkKind::Pipe)) {
        switch (status) {
        case statusCancelled:
            return failed(CloseReason::Cancelled);
        case statusRemoteDisconnect:
        case statusPipeBroken:
        case statusConnectionReset:
            return failed(CloseReason::Disconnected);
        default:
            return failed(CloseReason::IoFailed);
        }
    }
    if (bytes == 0) {
        return {CloseReason::PeerClosed, static_cast<std::int32_t>(statusGracefulDisconnect)};
    }
    return {CloseReason::None, 0};
}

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
    if (handle.load() != INVALID_HANDLE_VALUE) {
        closeHandleOf(linkKind, handle.load());
    }
    liveLinks.fetch_sub(1);
}

std::int32_t Link::liveLinkCount() {
    return liveLinks.load();
}

bool Link::open(int family, const char* address, const char* service, std::uint32_t maxMessageSize,
                bool disableNagle, PipeWaitBudget* busyBudget) {
    PipeWaitBudget ownBudget;
    HANDLE connected = INVALID_HANDLE_VALUE;
    const bool opened = linkKind == LinkKind::Socket
                            ? openSocket(family, address, service, connected)
                            : linkKind == LinkKind::Pipe &&
                                  openPipe(address, service, busyBudget ? *busyBudget : ownBudget, connected);
    if (!opened) {
        return false;
    }
    if (!attach(connected, maxMessageSize, disableNagle)) {
        return false;
    }
    reset();
    if (DWORD bytes = 0; startReceive(bytes) && completedWell(bytes)) {
        readCompleted(bytes);
    }
    return true;
}

bool Link::openSocket(int family, const char* address, const char* service, HANDLE& connected) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(address, service, &hints, &found); error != 0) {
        trace("  name resolution of %s failed with error %d", address, error);
        return false;
    }
    const AddressList addresses(found);
    if (!addresses) {
        return false;
    }
    // Only the first address is tried.
    const addrinfo* first = addresses.get();
    UniqueSocket socket(::socket(first->ai_family, first->ai_socktype, first->ai_protocol));
    if (!socket) {
        trace("  socket failed with error %d", WSAGetLastError());
        return false;
    }
    if (connect(socket.get(), first->ai_addr, static_cast<int>(first->ai_addrlen)) != 0) {
        trace("  connect failed with error %d", WSAGetLastError());
        return false;
    }
    if (!BindIoCompletionCallback(reinterpret_cast<HANDLE>(socket.get()), onIoComplete, 0)) {
        trace("  binding to the completion pool failed with error %lu", GetLastError());
        return false;
    }
    connected = reinterpret_cast<HANDLE>(socket.release());
    return true;
}

bool Link::openPipe(const char* address, const char* service, PipeWaitBudget& busyBudget, HANDLE& connected) {
    const char* server = isEmpty(address) ? "." : address;
    char path[260];
    // A path that does not fit is tried cut short, and simply not found.
    if (isEmpty(service)) {
        boundedFormat(path, sizeof path, "\\\\%s\\pipe\\Lockheed Martin Prepar3D\\SimConnect", server);
    } else {
        boundedFormat(path, sizeof path, "\\\\%s\\pipe\\%s", server, service);
    }
    UniqueFileHandle pipe;
    trace("  pipe %s", path);
    DWORD error = 0;
    const auto open = [&] {
        pipe.reset(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr));
        error = pipe ? 0 : GetLastError();
        return pipe ? PipeOpen::Opened : error == errorPipeBusy ? PipeOpen::Busy : PipeOpen::Failed;
    };
    const auto waitForInstance = [&](std::uint32_t milliseconds) {
        trace("  pipe busy: waiting up to %u ms for an instance", milliseconds);
        return WaitNamedPipeA(path, milliseconds) != 0;
    };
    const auto now = [] { return static_cast<std::uint32_t>(GetTickCount()); };
    if (!openBusyPipe(open, waitForInstance, now, busyBudget)) {
        trace("  open failed with error %lu", error);
        return false;
    }
    if (!BindIoCompletionCallback(pipe.get(), onIoComplete, 0)) {
        trace("  binding to the completion pool failed with error %lu", GetLastError());
        return false;
    }
    connected = pipe.release();
    return true;
}

bool Link::attach(HANDLE connected, std::uint32_t maxMessageSize, bool nagleOff) {
    if (!framer.attach()) {
        closeHandleOf(linkKind, connected);
        return false;
    }
    handle.store(connected);
    skipsPortOnSuccess = (linkKind == LinkKind::Pipe || providerSkipsPortOnSuccess(reinterpret_cast<SOCKET>(connected))) &&
                         SetFileCompletionNotificationModes(connected, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS);
    maxMessageBytes = maxMessageSize;
    disableNagle = nagleOff;
    closeReason.store(CloseReason::None);
    linkState.store(LinkState::Closed);
    return true;
}

void Link::reset() {
    {
        CriticalSectionGuard guard(sendQueue.lock);
        sendQueue.clear();
    }
    {
        CriticalSectionGuard guard(stateLock);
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
    }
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

void Link::close(CloseReason reason, std::int32_t status) {
    LinkState old;
    HANDLE closing = INVALID_HANDLE_VALUE;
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
            closing = handle.exchange(INVALID_HANDLE_VALUE);
        }
    }
    if (closing == INVALID_HANDLE_VALUE) {
        return;
    }
    if (linkKind == LinkKind::Socket) {
        shutdown(reinterpret_cast<SOCKET>(closing), SD_BOTH);
        CancelIo(closing);
    }
    closeHandleOf(linkKind, closing);
}

bool Link::deliver(const std::uint8_t*, std::uint32_t) {
    return true;
}

bool Link::enqueueSend(const MessageRef& ref) {
    CriticalSectionGuard guard(stateLock);
    if (linkState.load() != LinkState::Connected) {
        return false;
    }
    {
        CriticalSectionGuard queueGuard(sendQueue.lock);
        sendQueue.push(ref);
    }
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
        {
            CriticalSectionGuard guard(sendQueue.lock);
            sendQueue.pop(next);
        }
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
        if (issue(sendOp, bytes) != Issued::AtOnce || !completedWell(bytes)) {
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
    if (atOnce && completedWell(bytes)) {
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
        const BOOL started = op.isSend ? WriteFile(handle.load(), op.buffer.buf, op.buffer.len, nullptr, &op)
                                       : ReadFile(handle.load(), op.buffer.buf, op.buffer.len, nullptr, &op);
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
    if (error == 0 || error == errorIoPending) {
        return Issued::Pending;
    }
    refused(error);
    return Issued::Refused;
}

// A read or write the system refuses at once (a peer that went away between
// two reads, say) would otherwise leave a link that looks healthy with no read
// outstanding: nobody would ever hear of the failure. It fails the link as its
// completion would have. Runs with stateLock held, which the close takes again.
// Reached from issue(), whose caller still holds a reference.
void Link::refused(DWORD error) {
    const CompletionOutcome outcome = classifyCompletion(linkKind, error, 0);
    close(outcome.reason == CloseReason::None ? CloseReason::IoFailed : outcome.reason, outcome.status);
    release();  // the operation's reference, never the last
}

// Frames a completed read and issues the next; reads that complete at once
// are framed in this loop too, rather than by nested calls.
void Link::readCompleted(DWORD bytes) {
    while (frame(bytes) && startReceive(bytes) && completedWell(bytes)) {
    }
}

// False, closing the link, when the stream is broken.
bool Link::frame(DWORD bytes) {
    const FrameResult result = framer.received(
        bytes, maxMessageBytes, [this](const std::uint8_t* message, std::uint32_t length) { return deliver(message, length); });
    deliveredAll();
    switch (result) {
    case FrameResult::TooLarge:
        close(CloseReason::MessageTooLarge, statusAborted);
        return false;
    case FrameResult::TooSmall:
        close(CloseReason::MessageTooSmall, statusAborted);
        return false;
    case FrameResult::NoMemory:
        close(CloseReason::OutOfMemory, statusOutOfMemory);
        return false;
    case FrameResult::NeedMore:
    case FrameResult::Ready:
        break;
    }
    return true;
}

// What the completion routine would make of an operation that completed at
// once: false, closing the link, when it ends the connection (a read that
// brought nothing).
bool Link::completedWell(DWORD bytes) {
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
    {
        CriticalSectionGuard guard(sendQueue.lock);
        sendQueue.clear();
    }
    framer.release();
}

void CALLBACK onIoComplete(DWORD status, DWORD bytes, OVERLAPPED* overlapped) {
    if (!overlapped) {
        return;
    }
    auto* op = static_cast<OverlappedOp*>(overlapped);
    Link* link = op->link;
    if (link->linkState.load() != LinkState::Closed) {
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
