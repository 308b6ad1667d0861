#include "winsock.h"

#include <winsock2.h>

#include <atomic>

namespace {

// Touched only by the thread that opens and closes connections.
bool started = false;

std::atomic<WinsockPause> testPause{nullptr};

void pauseAt(WinsockInstant instant) {
    if (const WinsockPause pause = testPause.load()) {
        pause(instant);
    }
}

}  // namespace

void setWinsockPause(WinsockPause pause) {
    testPause.store(pause);
}

bool startWinsock() {
    if (!started) {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 0), &data) == 0;
    }
    const bool result = started;
    pauseAt(WinsockInstant::OpenerLooked);
    return result;
}

void endWinsock() {
    pauseAt(WinsockInstant::CloserCounted);
    if (started) {
        WSACleanup();
        started = false;
    }
}

bool winsockStarted() {
    return started;
}
