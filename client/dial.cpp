/*
 * Opens a connected transport for a link. For a socket, it resolves the name, connects to the
 * first address only, and binds the socket to the completion routine. For a pipe, it builds the
 * path, retries busy instances through openBusyPipe within the shared budget, and binds the same
 * way. Each function hands its handle to `connected` only after every step has succeeded.
 */
#include "dial.h"

#include "bounded_text.h"
#include "trace.h"
#include "win32_handles.h"

namespace {

bool isEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

}  // namespace

bool dialSocket(int family, const char* address, const char* service, LPOVERLAPPED_COMPLETION_ROUTINE completion,
                HANDLE& connected) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // getaddrinfo returns its error code directly, so WSAGetLastError is not consulted here.
    if (const int error = getaddrinfo(address, service, &hints, &found); error != 0) {
        trace("  name resolution of %s failed with error %d", address, error);
        return false;
    }
    const AddressList addresses(found);
    if (!addresses) {
        return false;
    }
    const addrinfo* first = addresses.get();
    UniqueSocket socket(::socket(first->ai_family, first->ai_socktype, first->ai_protocol));
    if (!socket) {
        trace("  socket failed with error %d", WSAGetLastError());
        return false;
    }
    if (connect(socket.get(), first->ai_addr, static_cast<int>(first->ai_addrlen)) != 0) {
        trace("  connect failed with error %d", WSAGetLastError());
        return false;
    }
    if (!BindIoCompletionCallback(reinterpret_cast<HANDLE>(socket.get()), completion, 0)) {
        trace("  binding to the completion pool failed with error %lu", GetLastError());
        return false;
    }
    // release() passes ownership to the caller only on this success path.
    connected = reinterpret_cast<HANDLE>(socket.release());
    return true;
}

bool dialPipe(const char* address, const char* service, PipeWaitBudget& busyBudget,
              LPOVERLAPPED_COMPLETION_ROUTINE completion, HANDLE& connected) {
    // A null or empty address becomes ".", the local machine.
    const char* server = isEmpty(address) ? "." : address;
    char path[260];
    // A path that does not fit is tried cut short, and simply not found.
    if (isEmpty(service)) {
        boundedFormat(path, sizeof path, "\\\\%s\\pipe\\Lockheed Martin Prepar3D\\SimConnect", server);
    } else {
        boundedFormat(path, sizeof path, "\\\\%s\\pipe\\%s", server, service);
    }
    UniqueFileHandle pipe;
    trace("  pipe %s", path);
    DWORD error = 0;
    // Identification only: a server that squats on the pipe's name, or one on
    // another machine, learns who connects but can never act as this user.
    // (Wine ignores the level: a server there may always impersonate.)
    const auto open = [&] {
        pipe.reset(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        error = pipe ? 0 : GetLastError();
        // Only ERROR_PIPE_BUSY leads to a wait. Any other error fails at once, and `error` keeps
        // it for the trace below.
        return pipe ? PipeOpen::Opened : error == ERROR_PIPE_BUSY ? PipeOpen::Busy : PipeOpen::Failed;
    };
    const auto waitForInstance = [&](std::uint32_t milliseconds) {
        trace("  pipe busy: waiting up to %u ms for an instance", milliseconds);
        return WaitNamedPipeA(path, milliseconds) != 0;
    };
    // A millisecond tick clock, which openBusyPipe uses to measure the busy budget.
    const auto now = [] { return static_cast<std::uint32_t>(GetTickCount()); };
    // `error` holds the code from the last open attempt.
    if (!openBusyPipe(open, waitForInstance, now, busyBudget)) {
        trace("  open failed with error %lu", error);
        return false;
    }
    if (!BindIoCompletionCallback(pipe.get(), completion, 0)) {
        trace("  binding to the completion pool failed with error %lu", GetLastError());
        return false;
    }
    connected = pipe.release();
    return true;
}
