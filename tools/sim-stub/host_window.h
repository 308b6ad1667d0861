// The simulator's main window, owned by the stand-in's process: a top-level
// window of class "FS98MAIN" on a thread of its own, which logs every message
// posted to it. A client in another process must find it and post nothing.
#pragma once

#include "failure.h"
#include "log.h"

#include <memory>
#include <thread>

class HostWindow {
public:
    // Fails, with the error of the window's own thread, when the window
    // cannot be made.
    static Result<std::unique_ptr<HostWindow>> open(Log& log);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

private:
    explicit HostWindow(Log& log);

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void run(HANDLE made);

    Log& log;
    HWND window = nullptr;
    DWORD error = 0;  // why the window could not be made
    DWORD threadId = 0;
    std::thread thread;
};
