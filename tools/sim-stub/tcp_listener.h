// A TCP endpoint on the loopback address of IPv4 or IPv6.
#pragma once

#include "admission.h"
#include "failure.h"
#include "handles.h"
#include "log.h"

#include <cstdint>
#include <memory>
#include <string>

class TcpListener {
public:
    // Binds and listens before the stand-in says where it listens, so that a
    // client that reads the announcement can connect at once. Port 0 lets the
    // system choose a free one.
    static Result<std::unique_ptr<TcpListener>> open(int family, std::uint16_t port);

    int family() const { return addressFamily; }
    std::uint16_t port() const { return boundPort; }
    const char* name() const { return addressFamily == AF_INET6 ? "ipv6" : "ipv4"; }

    // Accepts clients until the stand-in stops or admission refuses more.
    // Runs on a thread of its own.
    void run(Admission& admission, Log& log, HANDLE stopping);

private:
    TcpListener(int family, UniqueSocket socket, std::uint16_t port)
        : addressFamily(family), listening(std::move(socket)), boundPort(port) {}

    int addressFamily;
    UniqueSocket listening;
    std::uint16_t boundPort;
};
