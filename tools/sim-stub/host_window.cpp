/*
 * Runs the window on a thread that registers its class, makes the window and pumps its messages.
 * The constructor blocks until that thread has tried, so open() reads window and error only after
 * the thread has written them. The procedure finds its object through the window's user data and
 * logs commands and messages from WM_USER up as JSON lines.
 */
#include "host_window.h"

#include "handles.h"
#include "json.h"

namespace {

constexpr char windowClass[] = "FS98MAIN";

}  // namespace

Result<std::unique_ptr<HostWindow>> HostWindow::open(Log& log) {
    std::unique_ptr<HostWindow> made(new HostWindow(log));
    if (!made->window) {
        return Failure{"cannot make the simulator's window (error " + std::to_string(made->error) + ")", made->error};
    }
    return made;
}

HostWindow::HostWindow(Log& log) : log(log) {
    UniqueEvent made = makeEvent();
    thread = std::thread([this, event = made.get()] { run(event); });
    WaitForSingleObject(made.get(), INFINITE);
}

HostWindow::~HostWindow() {
    // threadId was set before the constructor's wait ended. WM_QUIT makes GetMessageA return 0 and
    // the loop end; when the window was never made, the loop has already ended and join returns.
    PostThreadMessageA(threadId, WM_QUIT, 0, 0);
    thread.join();
}

// The window belongs to the thread that made it, which also runs its messages.
void HostWindow::run(HANDLE made) {
    threadId = GetCurrentThreadId();
    WNDCLASSA info{};
    info.lpfnWndProc = procedure;
    info.hInstance = GetModuleHandleA(nullptr);
    info.lpszClassName = windowClass;
    RegisterClassA(&info);
    window = CreateWindowA(windowClass, "sim-stub", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
    if (window) {
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    } else {
        error = GetLastError();
    }
    SetEvent(made);
    MSG message;
    while (window && GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    if (window) {
        DestroyWindow(window);
    }
}

LRESULT CALLBACK HostWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Other messages, such as those the system sends while the window is being made, go to the
    // default procedure; before the user data is set, self is null.
    const bool fromClient = message == WM_COMMAND || message >= WM_USER;
    if (self && fromClient) {
        self->log.line(JsonObject()
                           .number("window message", message)
                           .number("wparam", static_cast<std::uint64_t>(wParam))
                           .number("lparam", static_cast<std::uint64_t>(lParam)));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
