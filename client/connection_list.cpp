// The process-wide list of connections, in order of construction, and the
// lookups that take a reference of their own to what they find.
#include "connection.h"

#include <utility>

// Allocated and never deleted, so no destructor runs on the list at process exit.
ConnectionList& connectionList = *new ConnectionList;

namespace {

// The handle's value as a number; nextConnection uses it to step past the connection it last
// returned.
std::uintptr_t serialOf(HANDLE handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

// Appends at the tail under the lock. Only prev is set here, so the caller must pass a connection
// whose next is already null.
void ConnectionList::join(Connection* connection) {
    const ConnectionListLock lock;
    if (!connectionList.head) {
        connectionList.head = connection;
    } else {
        connectionList.tail->next = connection;
        connection->prev = connectionList.tail;
    }
    connectionList.tail = connection;
}

// Unlinks under the lock and patches head, tail and both neighbours. The removed connection's own
// prev and next are left as they were.
void ConnectionList::leave(Connection* connection) {
    const ConnectionListLock lock;
    if (connectionList.head == connection) {
        connectionList.head = connection->next;
    }
    if (connectionList.tail == connection) {
        connectionList.tail = connection->prev;
    }
    if (connection->prev) {
        connection->prev->next = connection->next;
    }
    if (connection->next) {
        connection->next->prev = connection->prev;
    }
}

// Takes no lock, so callers must hold it. The first connection with this handle decides the
// result: if it is closing, the result is null even when a later entry has the same handle.
Connection* ConnectionList::findOpen(HANDLE handle) {
    for (Connection* connection = connectionList.head; connection; connection = connection->next) {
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

// The moved-from reference is left empty, so its destructor releases nothing.
ConnectionRef::ConnectionRef(ConnectionRef&& other) noexcept : connection(std::exchange(other.connection, nullptr)) {}

// Swapping hands this side's old connection to `other`, which releases it when it is destroyed.
ConnectionRef& ConnectionRef::operator=(ConnectionRef&& other) noexcept {
    std::swap(connection, other.connection);
    return *this;
}

ConnectionRef::~ConnectionRef() {
    if (connection) {
        connection->release();
    }
}

Connection* firstConnection() {
    const ConnectionListLock lock;
    return ConnectionList::first();
}

// A listed connection still holds its handle's reference, so taking one more
// under the lock is safe.
ConnectionRef findConnection(HANDLE handle) {
    if (!handle) {
        return {};
    }
    const ConnectionListLock lock;
    return ConnectionRef(ConnectionList::findOpen(handle));
}

// Returns the first unclaimed connection, in list order, whose handle value is above `handle`. It
// is not always the smallest such value. For example, with handles 0x30 and 0x10 listed in that
// order, a null handle (value 0) gives 0x30, and 0x30 then gives nothing, so 0x10 is skipped.
ConnectionRef nextConnection(HANDLE handle) {
    const ConnectionListLock lock;
    for (Connection* connection = ConnectionList::first(); connection; connection = connection->listedNext()) {
        if (serialOf(connection->handle()) > serialOf(handle) && !connection->claimed()) {
            return ConnectionRef(connection);
        }
    }
    return {};
}

// Marks the connection as closing, so later findOpen and findConnection calls refuse it. The
// returned pointer carries no new reference.
Connection* claimConnection(HANDLE handle) {
    const ConnectionListLock lock;
    Connection* connection = handle ? ConnectionList::findOpen(handle) : nullptr;
    if (connection) {
        connection->closing.store(true);
    }
    return connection;
}

ConnectionRef findBridgeConnection(std::uint32_t identity, std::uint32_t hostContext) {
    // Identity 0 is refused before the lock is taken, so it never matches a listed connection.
    if (identity == 0) {
        return {};
    }
    const ConnectionListLock lock;
    for (Connection* connection = ConnectionList::first(); connection; connection = connection->listedNext()) {
        if (connection->identity() == identity && connection->bridgeSide().context() == hostContext) {
            return ConnectionRef(connection);
        }
    }
    return {};
}
