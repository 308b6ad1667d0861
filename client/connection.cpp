#include "connection.h"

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

// Outcome::Failure also for a request that does not fit the room left: it is
// refused whole, nothing is written and no send id is used up.
Outcome allocateRequest(Connection* connection, std::uint8_t*& block, std::uint32_t length) {
    block = nullptr;
    if (!connection) {
        return Outcome::Failure;
    }
    if (connection->isBroken()) {
        return Outcome::BrokenLink;
    }
    if (connection->bridge.registered()) {
        block = connection->bridge.allocateRequest(connection->identity(), length);
        if (block) {
            writeSendId(block, nextSendId(*connection));
            return Outcome::Success;
        }
    }
    if (Connection::sendCapacity - connection->sendPosition < length) {
        return Outcome::Failure;
    }
    block = connection->sendBuffer + connection->sendPosition;
    writeSendId(block, nextSendId(*connection));
    connection->sendPosition += length;
    return Outcome::Success;
}

}  // namespace

std::atomic<void (*)(Connection&)> beforeRequestLock{nullptr};

Connection::Connection(LinkKind kind) : Link(kind), serial(handleCounter.fetch_add(1) + 1) {
    liveConnections.fetch_add(1);
    listConnection(this);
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
        const BOOL on = TRUE;
        setsockopt(socketHandle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    setConnected();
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
    {
        CriticalSectionGuard guard(receiveQueue.lock);
        receiveQueue.append(arriving);
    }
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

// The simulator cannot tell a refused block from a taken one, so one lent
// after the close's drain has begun is handed straight back. A simulator that
// lends its next message from inside that hostRelease comes back here, once
// for each message it lends so: the depth is that chain of its own, which
// ends when it has nothing more to lend; the library adds no loop to it.
void Connection::enqueueHostMessage(const MessageRef& message) {
    if (receiveQueue.pushLent(message)) {
        notify();
        return;
    }
    bridge.returnMessage(*message.get());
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
    if (notifyWindow && notifyMessage != 0) {
        PostMessageA(notifyWindow, notifyMessage, 0, 0);
    }
    if (notifyEvent) {
        SetEvent(notifyEvent);
    }
}

std::int32_t liveConnectionCount() {
    return liveConnections.load();
}

std::uint32_t nextSendId(Connection& connection) {
    if (++connection.sendIdCounter == 0) {
        connection.sendIdCounter = 1;
    }
    return connection.sendIdCounter;
}

Outcome beginRequest(Connection* connection, RequestType type, std::uint32_t length, std::uint8_t*& block) {
    const Outcome reserved = allocateRequest(connection, block, length);
    if (reserved == Outcome::Success) {
        writeRequestHeader(block, type, length);
    }
    return reserved;
}

Outcome releaseRequest(Connection* connection, std::uint8_t* block, std::uint32_t length) {
    if (!connection || !block) {
        return Outcome::Failure;
    }
    if (connection->bridge.registered() && connection->bridge.discardRequest(connection->identity(), block, length)) {
        return Outcome::Success;
    }
    // Only the send buffer's last block can be given back: anything else is
    // not ours to rewind over or to zero.
    std::uint8_t* const pendingEnd = connection->sendBuffer + connection->sendPosition;
    if (block < connection->sendBuffer || block > pendingEnd ||
        static_cast<std::uint32_t>(pendingEnd - block) != length) {
        return Outcome::Failure;
    }
    connection->sendPosition = static_cast<std::uint32_t>(block - connection->sendBuffer);
    std::memset(block, 0, length);
    return Outcome::Success;
}

Outcome flushRequests(Connection* connection) {
    if (!connection) {
        return Outcome::Failure;
    }
    if (connection->bridge.registered()) {
        connection->bridge.commitRequests(connection->identity());
    }
    const std::uint32_t n = connection->sendPosition;
    if (n == 0) {
        return Outcome::Failure;
    }
    const MessageRef batch = MessageBuffer::create(connection->sendBuffer, n, connection->identity());
    std::memset(connection->sendBuffer, 0, n);
    connection->sendPosition = 0;
    if (!batch) {
        return Outcome::Failure;
    }
    // A link that is not connected refuses the batch; its bytes go with it.
    connection->enqueueSend(batch);
    return Outcome::Success;
}

void setNotifyTargets(Connection* connection, HWND window, UINT message, HANDLE event) {
    connection->notifyWindow = window;
    connection->notifyMessage = message;
    connection->notifyEvent = event;
}

Outcome closeConnection(Connection* connection) {
    if (!connection) {
        return Outcome::Failure;
    }
    connection->closing.store(true);
    Sleep(closePauseMilliseconds);
    connection->bridge.withdraw(connection->identity(), liveConnections.load() == 1, connection->receiveQueue);
    unlistConnection(connection);
    connection->close(CloseReason::None, 0);
    // Operations still outstanding now complete on a connected, handle-less
    // link: each closes it again with its own reason and drops its reference.
    connection->reset();
    connection->release();
    if (liveConnections.load() == 0) {
        for (int round = 0; round < linkWaitRounds && Link::liveLinkCount() != 0; ++round) {
            Sleep(linkWaitMilliseconds);
        }
        endWinsock();
    }
    return Outcome::Success;
}
