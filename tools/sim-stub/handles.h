// The stand-in's own helpers around the shared resource owners.
#pragma once

#include "win32_handles.h"

// A manual-reset event, not signalled.
inline UniqueEvent makeEvent(const char* name = nullptr) {
    return UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, name));
}

// Windows Sockets, started for as long as the object lives.
class WinsockSession {
public:
    WinsockSession() { started_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    ~WinsockSession() {
        if (started_) {
            WSACleanup();
        }
    }
    bool started() const { return started_; }

private:
    WSADATA data_{};
    bool started_ = false;
};
