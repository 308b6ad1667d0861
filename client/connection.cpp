#include "connection.h"

#include "results.h"
#include "trace.h"
#include "winsock.h"

#include <cstring>
#include <utility>

namespace {

// The list is changed by the thread that opens and closes connections and
// walked by lookups on any thread; the lock guards both.
CriticalSection connectionListLock{100};
Connection* connectionListHead = nullptr;
Connection* connectionListTail = nullptr;
std::atomic<std::int32_t> liveConnections{0};
// Handles are serial numbers, never given out twice in a process's life.
std::atomic<std::uintptr_t> handleCounter{0};

constexpr DWORD closePauseMilliseconds = 100;
constexpr DWORD linkWaitMilliseconds = 250;
constexpr int linkWaitRounds = 20;

std::uintptr_t serialOf(HANDLE handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// With the list lock held.
Connection* listedOpen(HANDLE handle) {
    for (Connection* connection = connectionListHead; connection; connection = connection->next) {
        if (connection->handle() == handle) {
            return connection->closing.load() ? nullptr : connection;
        }
    }
    return nullptr;
}

void unlinkConnection(Connection* connection) {
    const ConnectionListLock lock;
    if (connectionListHead == connection) {
        connectionListHead = connection->next;
    }
    if (connectionListTail == connection) {
        connectionListTail = connection->prev;
    }
    if (connection->prev) {
        connection->prev->next = connection->next;
    }
    if (connection->next) {
        connection->next->prev = connection->prev;
    }
}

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
    if (connection->bridge.hostRegistered.load(std::memory_order_acquire)) {
        block = allocateHostRequest(*connection, length);
        if (block) {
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

Connection::Connection(LinkKind kind) : Link(kind), serial(handleCounter.fetch_add(1) + 1) {
    liveConnections.fetch_add(1);
    const ConnectionListLock lock;
    if (!connectionListHead) {
        connectionListHead = this;
    } else {
        connectionListTail->next = this;
        prev = connectionListTail;
    }
    connectionListTail = this;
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
        setsockopt(socketHandle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on);
    }
    setConnected();
}

ConnectionRef::ConnectionRef(Connection* connection) : connection(connection) {
    if (connection) {
        connection->retain();
    }
}

ConnectionRef::ConnectionRef(ConnectionRef&& other) noexcept
    : connection(std::exchange(other.connection, nullptr)) {}

ConnectionRef& ConnectionRef::operator=(ConnectionRef&& other) noexcept {
    std::swap(connection, other.connection);
    return *this;
}

ConnectionRef::~ConnectionRef() {
    if (connection) {
        connection->release();
    }
}

ConnectionListLock::ConnectionListLock() {
    connectionListLock.enter();
}

ConnectionListLock::~ConnectionListLock() {
    connectionListLock.leave();
}

Connection* firstConnection() {
    return connectionListHead;
}

std::int32_t liveConnectionCount() {
    return liveConnections.load();
}

// A listed connection still holds its handle's reference, so taking one more
// under the lock is safe.
ConnectionRef findConnection(HANDLE handle) {
    if (!handle) {
        return {};
    }
    const ConnectionListLock lock;
    return ConnectionRef(listedOpen(handle));
}

ConnectionRef nextConnection(HANDLE handle) {
    const ConnectionListLock lock;
    for (Connection* connection = connectionListHead; connection; connection = connection->next) {
        if (serialOf(connection->handle()) > serialOf(handle) && !connection->closing.load()) {
            return ConnectionRef(connection);
        }
    }
    return {};
}

Connection* claimConnection(HANDLE handle) {
    const ConnectionListLock lock;
    Connection* connection = handle ? listedOpen(handle) : nullptr;
    if (connection) {
        connection->closing.store(true);
    }
    return connection;
}

std::uint32_t nextSendId(Connection& connection) {
    if (++connection.sendIdCounter == 0) {
        connection.sendIdCounter = 1;
    }
    return connection.sendIdCounter;
}

std::int32_t beginRequest(Connection* connection, RequestType type, std::uint32_t length,
                          std::uint8_t*& block) {
    switch (allocateRequest(connection, block, length)) {
    case Outcome::Success:
        writeRequestHeader(block, type, length);
        return ResultSuccess;
    case Outcome::BrokenLink:
        return connection->failureStatus();
    default:
        return ResultFailure;
    }
}

void traceRequest(RequestType type, const std::uint8_t* block) {
    if (tracing()) {
        RequestHeader header;
        std::memcpy(&header, block, sizeof header);
        trace("request %s: %u bytes, send id %u", requestName(type), header.size, header.sendId);
    }
}

Outcome releaseRequest(Connection* connection, std::uint8_t* block, std::uint32_t length) {
    if (!connection || !block) {
        return Outcome::Failure;
    }
    if (connection->bridge.hostRegistered.load(std::memory_order_acquire) &&
        discardHostRequest(*connection, block, length)) {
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
    if (connection->bridge.hostRegistered.load(std::memory_order_acquire)) {
        commitHostRequests(*connection);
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
    withdrawFromHost(*connection);
    unlinkConnection(connection);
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

// A handle already closed, or never given out, touches nothing: a second
// close of the same handle frees nothing twice.
extern "C" HRESULT WINAPI SimConnect_Close(HANDLE handle) {
    Connection* connection = claimConnection(handle);
    if (!connection) {
        return ResultFailure;
    }
    {
        const CriticalSectionGuard building(connection->requestLock);
        flushRequests(connection);
    }
    closeConnection(connection);
    return ResultSuccess;
}
