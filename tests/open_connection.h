// A connection of the library's own for a test, closed with SimConnect_Close
// when it goes, so that a test that fails half-way leaves nothing listed for
// the tests after it. It opens one of three ways: to a peer of the test's,
// accepted; to a listening simulator, greeted with the open request; or with
// SimConnect_Open itself, whose handle it adopts.
#pragma once

#include "connection.h"
#include "peer.h"

#include <cstdint>
#include <string>
#include <utility>

class TestConnection {
public:
    TestConnection() = default;
    // Takes over the handle SimConnect_Open gave; empty when it names no
    // open connection.
    explicit TestConnection(HANDLE opened) : openHandle(opened) {
        if (const ConnectionRef found = findConnection(opened)) {
            connection = found.get();
        }
    }
    TestConnection(TestConnection&& other) noexcept
        : openHandle(std::exchange(other.openHandle, nullptr)), connection(std::exchange(other.connection, nullptr)) {}
    TestConnection& operator=(TestConnection&& other) noexcept {
        std::swap(openHandle, other.openHandle);
        std::swap(connection, other.connection);
        return *this;
    }
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;
    ~TestConnection() { close(); }

    // To a peer of the test's, with the link of the peer's kind and the
    // largest message it takes; empty when the open or the accept failed.
    static TestConnection toPeer(Peer& peer, std::uint32_t maxMessageSize = Connection::sendCapacity) {
        auto* opened = new Connection(peer.family() == 0 ? LinkKind::Pipe : LinkKind::Socket);
        TestConnection connection(opened->handle());
        // Accepting waits for a client, so only a link that opened is accepted.
        if (opened->open(peer.family(), peer.address().c_str(), peer.service().c_str(), maxMessageSize, true) !=
                Outcome::Success ||
            !peer.accept()) {
            return {};
        }
        return connection;
    }

    // To a listening simulator (a pipe for family 0) that has been sent the
    // open request as SimConnect_Open sends it; empty when either failed.
    static TestConnection greeting(int family, const char* address, const std::string& service) {
        auto* opened = new Connection(family == 0 ? LinkKind::Pipe : LinkKind::Socket);
        TestConnection connection(opened->handle());
        if (opened->open(family, address, service.c_str(), Connection::sendCapacity, false) != Outcome::Success ||
            opened->sendOpenRequest("Tarvik") != Outcome::Success) {
            return {};
        }
        return connection;
    }

    explicit operator bool() const { return connection != nullptr; }
    // Valid only until the connection is closed, by this or otherwise.
    Connection* get() const { return connection; }
    Connection* operator->() const { return connection; }
    Connection& operator*() const { return *connection; }
    HANDLE handle() const { return openHandle; }

    // SimConnect_Close's result. Once the handle has been closed, here or
    // elsewhere, the close fails, as it does for any handle that names
    // nothing, and frees nothing twice.
    HRESULT close() {
        connection = nullptr;
        return SimConnect_Close(std::exchange(openHandle, nullptr));
    }

    // Gives the connection up unclosed, for one whose close would wait for
    // ever on threads the test found deadlocked: it stays listed until the
    // process ends.
    void abandon() {
        openHandle = nullptr;
        connection = nullptr;
    }

private:
    HANDLE openHandle = nullptr;
    Connection* connection = nullptr;
};
