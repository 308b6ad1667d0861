// Holds every request at the point between the lookup of its handle and its
// request lock, until the test lets them go: the one place where a close can
// claim a handle that the request has already found. One gate at a time.
//
// What the held requests wait on lives as long as the process, so a request
// that read the hook just before its gate went never meets a gate that is
// gone; the gate itself is not gone until every request it held has left.
#pragma once

#include "deadline.h"
#include "request_pause.h"
#include "win32_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

class RequestGate {
public:
    RequestGate() {
        EXPECT_TRUE(held().arrived && held().go);
        ResetEvent(held().arrived.get());
        ResetEvent(held().go.get());
        setRequestPause(&hold);
    }
    ~RequestGate() {
        setRequestPause(nullptr);
        letGo();
        EXPECT_TRUE(waitUntil("the requests held at the gate to leave it", [] { return held().inside.load() == 0; }));
    }
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    // True once a request is held at the gate.
    bool waitArrived(DWORD timeoutMilliseconds = 5000) {
        return WaitForSingleObject(held().arrived.get(), timeoutMilliseconds) == WAIT_OBJECT_0;
    }
    // Lets every held request, and every later one, through.
    void letGo() { SetEvent(held().go.get()); }

private:
    struct Held {
        UniqueEvent arrived{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        UniqueEvent go{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        std::atomic<int> inside{0};
    };
    // Never destroyed: see above.
    static Held& held() {
        static Held& state = *new Held;
        return state;
    }

    // A request is held a minute at most: a test that never lets it go has
    // failed already, and goes on with the request through.
    static void hold() {
        constexpr DWORD limit = 60000;
        ++held().inside;
        SetEvent(held().arrived.get());
        if (WaitForSingleObject(held().go.get(), limit) != WAIT_OBJECT_0) {
            std::printf("a request held at the gate was not let go within %lu ms\n", static_cast<unsigned long>(limit));
            std::fflush(stdout);
        }
        --held().inside;
    }
};
