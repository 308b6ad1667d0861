// Holds every request at the point between the lookup of its handle and its
// request lock, until the test lets them go: the one place where a close can
// claim a handle that the request has already found. One gate at a time.
#pragma once

#include "request_pause.h"
#include "win32_handles.h"

#include <gtest/gtest.h>

class RequestGate {
public:
    RequestGate()
        : arrived_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), go_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        EXPECT_TRUE(arrived_ && go_);
        gate = this;
        setRequestPause(&hold);
    }
    ~RequestGate() {
        setRequestPause(nullptr);
        letGo();
        gate = nullptr;
    }
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    // True once a request is held at the gate.
    bool waitArrived(DWORD timeoutMilliseconds = 5000) {
        return WaitForSingleObject(arrived_.get(), timeoutMilliseconds) == WAIT_OBJECT_0;
    }
    // Lets every held request, and every later one, through.
    void letGo() { SetEvent(go_.get()); }

private:
    static void hold() {
        SetEvent(gate->arrived_.get());
        WaitForSingleObject(gate->go_.get(), INFINITE);
    }

    static inline RequestGate* gate = nullptr;
    UniqueEvent arrived_;
    UniqueEvent go_;
};
