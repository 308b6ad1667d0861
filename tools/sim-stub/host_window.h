// The simulator's main window, owned by the stand-in's process: a top-level
// window of class "FS98MAIN" on a thread of its own, which logs every message
// posted to it. A client in another process must find it and post nothing.
#pragma once

#include "log.h"

#include <thread>

class HostWindow {
public:
    explicit HostWindow(Log& log);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // False when the window could not be made.
    bool ready() const { return window_ != nullptr; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void run(HANDLE made);

    Log& log_;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    std::thread thread_;
};
