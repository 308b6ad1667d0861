/*
 * Opens a loopback TCP listener for IPv4 or IPv6 and runs its accept loop. open reports each
 * failed socket call as a Failure that names the step and the family. run turns FD_ACCEPT signals
 * into accepted sockets, resets them to blocking mode and hands each one to admission as a
 * SocketStream, until stopping is set or admission refuses.
 */
#include "tcp_listener.h"

#include "json.h"

#include <ws2tcpip.h>

namespace {

// Message text plus the Windows Sockets code, in the form "cannot bind the IPv6 endpoint (Windows
// Sockets error N)". Any family other than AF_INET6 is named IPv4.
Failure failure(const char* what, int family, int error) {
    return Failure{std::string("cannot ") + what + " the " + (family == AF_INET6 ? "IPv6" : "IPv4") +
                       " endpoint (Windows Sockets error " + std::to_string(error) + ")",
                   static_cast<std::uint32_t>(error)};
}

void logFailure(Log& log, const char* listener, const char* operation, int error) {
    log.line(JsonObject().text("listener", listener).text("failed", operation).number("error", error));
}

}  // namespace

Result<std::unique_ptr<TcpListener>> TcpListener::open(int family, std::uint16_t port) {
    UniqueSocket socket(::socket(family, SOCK_STREAM, IPPROTO_TCP));
    if (!socket) {
        return failure("make a socket for", family, WSAGetLastError());
    }
    sockaddr_storage address{};
    int length = 0;
    // Any family other than AF_INET6 is bound as IPv4. Only the loopback address is used, so only
    // clients on this machine can connect.
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(port);
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(port);
        length = sizeof v4;
    }
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return failure("bind", family, WSAGetLastError());
    }
    if (listen(socket.get(), SOMAXCONN) != 0) {
        return failure("listen on", family, WSAGetLastError());
    }
    // With port 0 the system picks the port at bind; getsockname reads back the one it chose,
    // which port() then reports.
    if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return failure("find the port of", family, WSAGetLastError());
    }
    const std::uint16_t bound = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                         : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return std::unique_ptr<TcpListener>(new TcpListener(family, std::move(socket), bound));
}

void TcpListener::run(Admission& admission, Log& log, HANDLE stopping) {
    UniqueEvent pending = makeEvent();
    // Without the event selection no connection could wake the loop, so the listener logs why and
    // gives up.
    if (WSAEventSelect(listening.get(), pending.get(), FD_ACCEPT) != 0) {
        logFailure(log, name(), "WSAEventSelect", WSAGetLastError());
        return;
    }
    const HANDLE objects[] = {pending.get(), stopping};
    // Loops only while the pending event is the one signalled; the stop or a failed wait ends the
    // listener.
    while (WaitForMultipleObjects(2, objects, FALSE, INFINITE) == WAIT_OBJECT_0) {
        WSANETWORKEVENTS events{};
        // Resets the pending event and clears the recorded network events, so the next wait sleeps
        // until a new connection arrives.
        WSAEnumNetworkEvents(listening.get(), pending.get(), &events);
        // The event stands for any number of waiting connections: take them
        // all, until the socket (non-blocking under WSAEventSelect) has none.
        for (;;) {
            UniqueSocket client(accept(listening.get(), nullptr, nullptr));
            if (!client) {
                const int error = WSAGetLastError();
                // WSAEWOULDBLOCK is the normal end of the backlog. Other errors are logged, and in
                // either case the listener goes back to waiting.
                if (error != WSAEWOULDBLOCK) {
                    logFailure(log, name(), "accept", error);
                }
                break;
            }
            // An accepted socket inherits the event selection and with it the
            // non-blocking mode; the session uses overlapped calls of its own.
            WSAEventSelect(client.get(), nullptr, 0);
            u_long nonBlocking = 0;
            ioctlsocket(client.get(), FIONBIO, &nonBlocking);
            // Chunks of an answer go out as they are written, not gathered.
            const BOOL noDelay = TRUE;
            setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
            // A refused client ends this listener's thread; the listening socket stays open until
            // the TcpListener is destroyed.
            if (!admission.admit(std::make_unique<SocketStream>(std::move(client), stopping), name())) {
                return;
            }
        }
    }
}
