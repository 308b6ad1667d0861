// The process-wide list of connections, in order of construction, and the
// lookups that take a reference of their own to what they find.
#include "connection.h"

#include <utility>

namespace {

// The list is changed by the thread that opens and closes connections and
// walked by lookups on any thread; the lock guards both. The simulator's
// threads may still look a connection up while the process ends, after the
// runtime has begun destroying what it holds: the lock is never destroyed.
CriticalSection& listLock = *new CriticalSection(100);
Connection* connectionListHead GUARDED_BY(Connection::connectionListLock()) = nullptr;
Connection* connectionListTail GUARDED_BY(Connection::connectionListLock()) = nullptr;

std::uintptr_t serialOf(HANDLE handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

CriticalSection& Connection::connectionListLock() {
    return listLock;
}

Connection* Connection::listedOpen(HANDLE handle) {
    for (Connection* connection = connectionListHead; connection; connection = connection->next) {
        if (connection->handle() == handle) {
            return connection->closing.load() ? nullptr : connection;
        }
    }
    return nullptr;
}

ConnectionRef::ConnectionRef(Connection* connection) : connection(connection) {
    if (connection) {
        connection->retain();
    }
}

ConnectionRef::ConnectionRef(ConnectionRef&& other) noexcept : connection(std::exchange(other.connection, nullptr)) {}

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
    Connection::connectionListLock().enter();
}

ConnectionListLock::~ConnectionListLock() {
    Connection::connectionListLock().leave();
}

void listConnection(Connection* connection) {
    const ConnectionListLock lock;
    if (!connectionListHead) {
        connectionListHead = connection;
    } else {
        connectionListTail->next = connection;
        connection->prev = connectionListTail;
    }
    connectionListTail = connection;
}

void unlistConnection(Connection* connection) {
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

Connection* firstConnection() {
    const ConnectionListLock lock;
    return connectionListHead;
}

// A listed connection still holds its handle's reference, so taking one more
// under the lock is safe.
ConnectionRef findConnection(HANDLE handle) {
    if (!handle) {
        return {};
    }
    const ConnectionListLock lock;
    return ConnectionRef(Connection::listedOpen(handle));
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
    Connection* connection = handle ? Connection::listedOpen(handle) : nullptr;
    if (connection) {
        connection->closing.store(true);
    }
    return connection;
}

ConnectionRef findBridgeConnection(std::uint32_t identity, std::uint32_t hostContext) {
    const ConnectionListLock lock;
    for (Connection* connection = connectionListHead; connection; connection = connection->next) {
        if (identity != 0 && connection->identity() == identity && connection->bridge.context() == hostContext) {
            return ConnectionRef(connection);
        }
    }
    return {};
}
