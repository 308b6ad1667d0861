// The loopback address of IPv4 or IPv6 at a port, in the form the socket
// calls take and give back and as text, for the simulator's ends and the raw
// clients of the tests and the benchmark; and Windows Sockets kept started.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <string>

struct LoopbackAddress {
    sockaddr_storage storage{};
    int length = 0;

    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    // The port, as getsockname left it after a bind to port 0.
    std::uint16_t port() const {
        return ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                                                   : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    }
};

// Port 0 lets the system choose one at the bind.
inline LoopbackAddress loopbackAddress(int family, std::uint16_t port = 0) {
    LoopbackAddress address;
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(port);
        address.length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(port);
        address.length = sizeof v4;
    }
    return address;
}

// The loopback address as a client's configuration names it.
inline std::string loopbackText(int family) {
    return family == AF_INET6 ? "::1" : "127.0.0.1";
}

// Windows Sockets started for as long as this lives. Starts are counted, so
// each owner ends only its own.
class WinsockUse {
public:
    WinsockUse() {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (started) {
            WSACleanup();
        }
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;

    explicit operator bool() const { return started; }

private:
    bool started = false;
};
