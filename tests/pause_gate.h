// Holds every thread that reaches one of the library's pause points until the
// test lets them go: see test_pause.h for the points. One gate at a time.
//
// What the held threads wait on lives as long as the process, so a thread
// that read the hook just before its gate went never meets a gate that is
// gone; the gate itself is not gone until every thread it held has left.
#pragma once

#include "deadline.h"
#include "test_pause.h"
#include "win32_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

class PauseGate {
public:
    explicit PauseGate(PausePoint point) {
        EXPECT_TRUE(held().arrived && held().go);
        ResetEvent(held().arrived.get());
        ResetEvent(held().go.get());
        held().point.store(point);
        setTestPause(&hold);
    }
    ~PauseGate() {
        setTestPause(nullptr);
        letGo();
        EXPECT_TRUE(waitUntil("the threads held at the gate to leave it", [] { return held().inside.load() == 0; }));
    }
    PauseGate(const PauseGate&) = delete;
    PauseGate& operator=(const PauseGate&) = delete;

    // True once a thread is held at the gate.
    bool waitArrived(DWORD timeoutMilliseconds = 5000) {
        return WaitForSingleObject(held().arrived.get(), timeoutMilliseconds) == WAIT_OBJECT_0;
    }
    // Lets every held thread, and every later one, through.
    void letGo() { SetEvent(held().go.get()); }

private:
    struct Held {
        UniqueEvent arrived{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        UniqueEvent go{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        std::atomic<PausePoint> point{PausePoint::RequestTurn};
        std::atomic<int> inside{0};
    };
    // Never destroyed: see above.
    static Held& held() {
        static Held& state = *new Held;
        return state;
    }

    // A thread is held a minute at most: a test that never lets it go has
    // failed already, and goes on with the thread through.
    static void hold(PausePoint point) {
        if (point != held().point.load()) {
            return;
        }
        constexpr DWORD limit = 60000;
        ++held().inside;
        SetEvent(held().arrived.get());
        if (WaitForSingleObject(held().go.get(), limit) != WAIT_OBJECT_0) {
            std::printf("a thread held at the gate was not let go within %lu ms\n", static_cast<unsigned long>(limit));
            std::fflush(stdout);
        }
        --held().inside;
    }
};
