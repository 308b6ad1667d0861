#include "connection.h"

#include "test_pause.h"
#include "trace.h"
#include "winsock.h"
#include "wire_trace.h"

#include <cstring>

namespace {

std::atomic<std::int32_t> liveConnections{0};
// Handles are serial numbers, never given out twice in a process's life.
std::atomic<std::uintptr_t> handleCounter{0};

constexpr DWORD closePauseMilliseconds = 100;
constexpr DWORD linkWaitMilliseconds = 250;
constexpr int linkWaitRounds = 20;

// The request turns this thread holds, on any connection.
thread_local int turnsHeld = 0;

// Gives a host-owned message back when its dispatch step ends, also when the
// caller's callback throws: every block taken from the simulator goes back.
class LentMessageReturn {
public:
    LentMessageReturn(InProcessBridge& bridge, const MessageRef& message) : bridge(bridge), message(message) {}
    ~LentMessageReturn() {
        if (message->hostOwned) {
            bridge.returnMessage(*message.get());
        }
    }
    LentMessageReturn(const LentMessageReturn&) = delete;
    LentMessageReturn& operator=(const LentMessageReturn&) = delete;

private:
    InProcessBridge& bridge;
    const MessageRef& message;
};

}  // namespace

RequestTurn::RequestTurn(Connection& connection) : connection(connection) {
    pauseAt(PausePoint::RequestTurn);
    // Waiting while holding another connection's lock could close a cycle
    // through the simulator's functions; a thread that holds none can wait.
    if (turnsHeld == 0) {
        connection.requestLock.enter();
        entered = true;
    } else {
        entered = connection.requestLock.tryEnter();
    }
    if (!entered) {
        return;
    }
    ++turnsHeld;
    // The handle may have been claimed by a close since it was looked up:
    // only a look under the lock that the close waits on tells.
    outcome = connection.closing.load() ? Answer::Claimed : Answer::Taken;
}

// An unentered turn holds nothing to give back; the analysis sees every turn
// as holding the lock, and the request code does nothing but return on one
// that was not Taken.
RequestTurn::~RequestTurn() NO_THREAD_SAFETY_ANALYSIS {
    if (entered) {
        --turnsHeld;
        connection.requestLock.leave();
    }
}

// Entering once is enough: the claim is set, so every request that takes the
// lock after this sees it and leaves, and the one that held it has left. The
// analysis is told the close holds the lock from here on, which is what it
// owns.
RequestTakeover::RequestTakeover(Connection& connection) NO_THREAD_SAFETY_ANALYSIS {
    connection.requestLock.enter();
    connection.requestLock.leave();
}

Connection::Connection(LinkKind kind) : Link(kind), serial(handleCounter.fetch_add(1) + 1) {
    liveConnections.fetch_add(1);
    ConnectionList::join(this);
}

Connection::~Connection() {
    liveConnections.fetch_sub(1);
}

HANDLE Connection::handle() const {
    return reinterpret_cast<HANDLE>(serial);
}

void Connection::reset() {
    Link::reset();
    if (nagleDisabled() && kind() == LinkKind::Socket) {
        setNoDelay();
    }
    setConnected();
}

void Connection::setNotifyTargets(HWND window, UINT message, HANDLE event) {
    notifyWindow.store(window);
    notifyMessage.store(message);
    notifyEvent.store(event);
}

void Connection::offerBridge(const BridgeEntryPoints& entries) {
    bridge.offer(liveConnections.load() == 1, entries);
}

// The message's one copy: out of the receive buffer into a buffer that
// holds its bookkeeping and its bytes in one block, a reused one for a small
// message.
bool Connection::deliver(const std::uint8_t* bytes, std::uint32_t length) {
    messageTrace.message("from the link", bytes, length);
    const MessageRef message = messageCache.create(bytes, length, identity());
    if (!message) {
        return false;
    }
    arriving.push(message);
    return true;
}

// A read's messages join the queue under one taking of its lock, and the
// caller is told once per message.
void Connection::deliveredAll() {
    const std::size_t count = arriving.count();
    if (count == 0) {
        return;
    }
    receiveQueue.append(arriving);
    for (std::size_t i = 0; i < count; ++i) {
        notify();
    }
}

bool Connection::holdsTooMuch() const {
    return receiveQueue.heldBytes() > receiveBound;
}

void Connection::messageTaken() {
    if (receiveQueue.heldBytes() < receiveLowWater) {
        resumeReceive();
    }
}

bool Connection::acceptHostRecord(const HostRecord& record, const BridgeEntryPoints& entries) {
    return bridge.accept(record, entries);
}

// A message is taken only where it can be given back: on a registered
// connection. Once taken, it goes back exactly once: dispatched, drained by
// the close, or, when the close has shut the queue or there is no memory to
// queue it, at once. The simulator cannot tell a refused block from a taken
// one, so one lent after the close's drain has begun is handed straight
// back. A simulator that lends its next message from inside that hostRelease
// comes back here, once for each message it lends so: the depth is that
// chain of its own, which ends when it has nothing more to lend; the library
// adds no loop to it.
void Connection::lend(std::uint8_t* block, std::uint32_t length, std::uint32_t identity) {
    if (!bridge.registered()) {
        return;
    }
    messageTrace.message("from the simulator's process", block, length);
    const MessageRef lent = MessageBuffer::borrow(block, length, identity);
    if (!lent) {
        bridge.returnBlock(identity, block);
        return;
    }
    if (receiveQueue.pushLent(lent)) {
        notify();
        return;
    }
    bridge.returnMessage(*lent.get());
}

void Connection::close(CloseReason reason, std::int32_t status) {
    // A read still outstanding when the caller closed ends later, with
    // whatever the system says of a handle that has gone.
    const bool afterTheClose = closing.load() && reason != CloseReason::None;
    messageTrace.summarize();
    trace("link closes%s: %s (reason %u), status 0x%08X", afterTheClose ? " after the close" : "",
          closeReasonName(reason), static_cast<unsigned>(reason), static_cast<unsigned>(status));
    Link::close(reason, status);
    if (reason != CloseReason::None) {
        notify();
    }
}

// Given only after the message is queued, so whoever wakes finds it.
void Connection::notify() {
    if (closing.load()) {
        return;
    }
    const HWND window = notifyWindow.load();
    const UINT message = notifyMessage.load();
    if (window && message != 0) {
        PostMessageA(window, message, 0, 0);
    }
    if (const HANDLE event = notifyEvent.load()) {
        SetEvent(event);
    }
}

Outcome Connection::dispatch(DispatchCallback callback, void* context) {
    {
        const CriticalSectionGuard guard(dispatchTargetLock);
        dispatchCallback = callback;
        dispatchContext = context;
    }
    return drain(callback, context);
}

// The pair read is the one used, and nothing is written back: a caller that
// dispatches meanwhile with a new pair (and frees its old context) is never
// called with the old one again.
void Connection::dispatchRemembered() {
    DispatchCallback callback = nullptr;
    void* context = nullptr;
    {
        const CriticalSectionGuard guard(dispatchTargetLock);
        callback = dispatchCallback;
        context = dispatchContext;
    }
    pauseAt(PausePoint::DispatchAllTarget);
    if (callback) {
        drain(callback, context);
    }
}

Outcome Connection::drain(DispatchCallback callback, void* context) {
    // A poll that finds nothing leaves the rest of its time slice to a thread
    // ready to run, such as the completion thread that fills this queue: a
    // caller polling in a tight loop would otherwise keep it waiting for a
    // processor. Whatever arrived meanwhile is dispatched below.
    if (receiveQueue.empty()) {
        SwitchToThread();
    }
    // Held from one take to the next, so the bytes stay valid for the call.
    MessageRef message;
    // An empty queue is seen without its lock, so a caller that polls does
    // not contend with the completion thread that fills the queue. Once the
    // connection's close has begun it calls nobody back: its handle names
    // nothing, and the close's drain hands the simulator's blocks back.
    while (!receiveQueue.empty() && !closing.load()) {
        if (!receiveQueue.pop(message)) {
            break;
        }
        messageTaken();
        const LentMessageReturn giveBack(bridge, message);
        // Shorter than a header, or without bytes: nothing to hand over.
        std::uint8_t* const bytes = message->data();
        if (message->length >= sizeof(MessageHeader) && bytes && !closing.load()) {
            bridge.onOpenReply(bytes, message->length, identity());
            callback(reinterpret_cast<MessageHeader*>(bytes), message->length, context);
        }
    }
    const bool broken = isBroken();
    message.reset();
    return broken ? Outcome::BrokenLink : Outcome::Success;
}

std::int32_t liveConnectionCount() {
    return liveConnections.load();
}

std::uint32_t Connection::nextSendId() {
    if (++sendIdCounter == 0) {
        sendIdCounter = 1;
    }
    return sendIdCounter;
}

// Outcome::Failure also for a request that does not fit the room left: it is
// refused whole, nothing is written and no send id is used up.
Outcome Connection::allocateRequest(std::uint8_t*& block, std::uint32_t length) {
    block = nullptr;
    if (isBroken()) {
        return Outcome::BrokenLink;
    }
    if (bridge.registered()) {
        block = bridge.allocateRequest(hostBlocks, identity(), length);
        if (block) {
            writeSendId(block, nextSendId());
            return Outcome::Success;
        }
    }
    if (sendCapacity - sendPosition < length) {
        return Outcome::Failure;
    }
    block = sendBuffer + sendPosition;
    writeSendId(block, nextSendId());
    sendPosition += length;
    return Outcome::Success;
}

Outcome Connection::beginRequest(RequestType type, std::uint32_t length, std::uint8_t*& block) {
    const Outcome reserved = allocateRequest(block, length);
    if (reserved == Outcome::Success) {
        writeRequestHeader(block, type, length);
    }
    return reserved;
}

Outcome Connection::releaseRequest(std::uint8_t* block, std::uint32_t length) {
    if (!block) {
        return Outcome::Failure;
    }
    if (bridge.registered() && bridge.discardRequest(hostBlocks, block, length)) {
        return Outcome::Success;
    }
    // Only the send buffer's last block can be given back: anything else is
    // not ours to rewind over or to zero.
    std::uint8_t* const pendingEnd = sendBuffer + sendPosition;
    if (block < sendBuffer || block > pendingEnd || static_cast<std::uint32_t>(pendingEnd - block) != length) {
        return Outcome::Failure;
    }
    sendPosition = static_cast<std::uint32_t>(block - sendBuffer);
    std::memset(block, 0, length);
    return Outcome::Success;
}

Outcome Connection::flushRequests() {
    if (bridge.registered()) {
        bridge.commitRequests(hostBlocks);
    }
    const std::uint32_t n = sendPosition;
    if (n == 0) {
        return Outcome::Failure;
    }
    const MessageRef batch = MessageBuffer::create(sendBuffer, n, identity());
    std::memset(sendBuffer, 0, n);
    sendPosition = 0;
    if (!batch) {
        return Outcome::Failure;
    }
    // A link that is not connected refuses the batch; its bytes go with it.
    enqueueSend(batch);
    return Outcome::Success;
}

Outcome Connection::sendOpenRequest(const char* name) {
    const CriticalSectionGuard turn(requestLock);
    std::uint8_t* block = nullptr;
    Outcome result = beginRequest(RequestType::Open, sizeof(OpenRequest), block);
    if (result == Outcome::Success) {
        result = writeOpenRequest(block, name);
    }
    if (result != Outcome::Success) {
        return result;
    }
    traceRequest(RequestType::Open, block);
    return flushRequests() == Outcome::Success ? Outcome::Success : Outcome::Failure;
}

Outcome closeConnection(Connection* connection, PendingRequests pending) {
    if (!connection) {
        return Outcome::Failure;
    }
    connection->closing.store(true);
    {
        const RequestTakeover takeover(*connection);
        if (pending == PendingRequests::Flush) {
            connection->flushRequests();
        }
        Sleep(closePauseMilliseconds);
        connection->bridge.withdraw(liveConnections.load() == 1, connection->receiveQueue, connection->hostBlocks);
    }
    ConnectionList::leave(connection);
    connection->close(CloseReason::None, 0);
    // Operations still outstanding now complete on a connected, handle-less
    // link: each closes it again with its own reason and drops its reference.
    connection->reset();
    connection->release();
    if (liveConnections.load() == 0) {
        // A connection opened meanwhile on another thread keeps Windows
        // Sockets started: there is no point in waiting any longer.
        for (int round = 0; round < linkWaitRounds && Link::liveLinkCount() != 0 && liveConnections.load() == 0;
             ++round) {
            Sleep(linkWaitMilliseconds);
        }
        endWinsock([] { return liveConnections.load() != 0; });
    }
    return Outcome::Success;
}
