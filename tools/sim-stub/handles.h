// The stand-in's own helpers around the shared resource owners.
#pragma once

#include "failure.h"
#include "win32_handles.h"

#include <memory>

// A manual-reset event, not signalled.
inline UniqueEvent makeEvent(const char* name = nullptr) {
    return UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, name));
}

// Windows Sockets, started for as long as the object lives.
class WinsockSession {
public:
    static Result<std::unique_ptr<WinsockSession>> start() {
        WSADATA data{};
        if (const int error = WSAStartup(MAKEWORD(2, 2), &data)) {
            return Failure{"cannot start Windows Sockets", static_cast<std::uint32_t>(error)};
        }
        return std::unique_ptr<WinsockSession>(new WinsockSession);
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    ~WinsockSession() { WSACleanup(); }

private:
    WinsockSession() = default;
};
