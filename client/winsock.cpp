#include "winsock.h"

#include "test_pause.h"
#include "thread_safety.h"
#include "win32_handles.h"

#include <winsock2.h>

namespace {

// A close may end Windows Sockets while the process ends, after the runtime
// has begun destroying what it holds: the lock is never destroyed.
CriticalSection& winsockLock = *new CriticalSection;
bool started GUARDED_BY(winsockLock) = false;

}  // namespace

bool startWinsock() {
    bool result = false;
    {
        const CriticalSectionGuard guard(winsockLock);
        if (!started) {
            WSADATA data;
            started = WSAStartup(MAKEWORD(2, 0), &data) == 0;
        }
        result = started;
    }
    pauseAt(PausePoint::WinsockOpenerLooked);
    return result;
}

void endWinsock(bool (*connectionsLive)()) {
    pauseAt(PausePoint::WinsockCloserCounted);
    const CriticalSectionGuard guard(winsockLock);
    // An open on another thread may have counted its connection since the
    // close counted none: it uses Windows Sockets, or is about to.
    if (started && !connectionsLive()) {
        WSACleanup();
        started = false;
    }
}

bool winsockStarted() {
    const CriticalSectionGuard guard(winsockLock);
    return started;
}
