#include "winsock.h"

#include <winsock2.h>

namespace {

// Touched only by the thread that opens and closes connections.
bool started = false;

}  // namespace

bool startWinsock() {
    if (!started) {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 0), &data) == 0;
    }
    return started;
}

void endWinsock() {
    if (started) {
        WSACleanup();
        started = false;
    }
}

bool winsockStarted() {
    return started;
}
