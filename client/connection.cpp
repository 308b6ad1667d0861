#include "connection.h"

#include "results.h"
#include "winsock.h"

#include <cstring>

namespace {

// The list is changed only by the thread that opens and closes connections.
Connection* connectionListHead = nullptr;
Connection* connectionListTail = nullptr;
std::atomic<std::int32_t> liveConnections{0};

constexpr DWORD closePauseMilliseconds = 100;
constexpr DWORD linkWaitMilliseconds = 250;
constexpr int linkWaitRounds = 20;

void unlinkConnection(Connection* connection) {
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

// Send ids run 1, 2, ..., 0xFFFFFFFF, 1, ...: 0 is never sent.
std::uint32_t nextSendId(Connection* connection) {
    if (++connection->sendIdCounter == 0) {
        connection->sendIdCounter = 1;
    }
    return connection->sendIdCounter;
}

// Internal results: 0 reserved; 1 no connection, or no room; 2 the link is broken.
int allocateRequest(Connection* connection, std::uint8_t*& block, std::uint32_t length) {
    block = nullptr;
    if (!connection) {
        return 1;
    }
    if (connection->isBroken()) {
        return 2;
    }
    // A request that does not fit the room left is refused whole: nothing
    // is written and no send id is used up.
    if (Connection::sendCapacity - connection->sendPosition < length) {
        return 1;
    }
    block = connection->sendBuffer + connection->sendPosition;
    writeSendId(block, nextSendId(connection));
    connection->sendPosition += length;
    return 0;
}

}  // namespace

Connection::Connection(LinkKind kind) : Link(kind) {
    liveConnections.fetch_add(1);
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

void Connection::reset() {
    Link::reset();
    if (nagleDisabled() && kind() == LinkKind::Socket) {
        const BOOL on = TRUE;
        setsockopt(socketHandle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on);
    }
    setConnected();
}

Connection* firstConnection() {
    return connectionListHead;
}

std::int32_t liveConnectionCount() {
    return liveConnections.load();
}

Connection* findConnection(HANDLE handle) {
    for (Connection* connection = connectionListHead; connection; connection = connection->next) {
        if (connection == handle) {
            return connection;
        }
    }
    return nullptr;
}

std::int32_t beginRequest(Connection* connection, RequestType type, std::uint32_t length,
                          std::uint8_t*& block) {
    switch (allocateRequest(connection, block, length)) {
    case 0:
        writeRequestHeader(block, type, length);
        return ResultSuccess;
    case 2:
        return connection->failureStatus();
    default:
        return ResultFailure;
    }
}

int releaseRequest(Connection* connection, std::uint8_t* block, std::uint32_t length) {
    if (!connection || !block) {
        return 1;
    }
    connection->sendPosition = static_cast<std::uint32_t>(block - connection->sendBuffer);
    std::memset(block, 0, length);
    return 0;
}

int flushRequests(Connection* connection) {
    if (!connection) {
        return 1;
    }
    const std::uint32_t n = connection->sendPosition;
    if (n == 0) {
        return 1;
    }
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n]);
    std::memcpy(block.get(), connection->sendBuffer, n);
    const MessageRef batch = MessageBuffer::create(block, n, connection->identity(), false);
    std::memset(connection->sendBuffer, 0, n);
    connection->sendPosition = 0;
    if (!batch) {
        return 1;
    }
    // A link that is not connected refuses the batch; its bytes go with it.
    connection->enqueueSend(batch);
    return 0;
}

void setNotifyTargets(Connection* connection, HWND window, UINT message, HANDLE event) {
    connection->notifyWindow = window;
    connection->notifyMessage = message;
    connection->notifyEvent = event;
}

int closeConnection(Connection* connection) {
    if (!connection) {
        return 1;
    }
    connection->closing.store(true);
    Sleep(closePauseMilliseconds);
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
    return 0;
}

extern "C" HRESULT WINAPI SimConnect_Close(HANDLE handle) {
    auto* connection = static_cast<Connection*>(handle);
    const HRESULT flushed = flushRequests(connection) == 0 ? ResultSuccess : ResultFailure;
    return closeConnection(connection) == 0 ? ResultSuccess : flushed;
}
