#include "client_end.h"

#include "deadline.h"
#include "loopback.h"
#include "win32_handles.h"

namespace {

using Outcome = ClientEnd::Outcome;
using Transfer = ClientEnd::Transfer;

// Waits for a call that may have gone pending, and cancels it when the time
// is up; false then. Either way the caller next waits for the system to let
// go of `op`, so that what the call completed meanwhile still counts.
bool awaitOrCancel(HANDLE handle, OVERLAPPED& op, DWORD timeoutMilliseconds) {
    if (WaitForSingleObject(op.hEvent, timeoutMilliseconds) == WAIT_OBJECT_0) {
        return true;
    }
    CancelIoEx(handle, &op);
    return false;
}

class PipeClientEnd final : public ClientEnd {
public:
    explicit PipeClientEnd(UniqueFileHandle dialled)
        : pipe(std::move(dialled)),
          readDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          writeDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

    Transfer write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) override {
        const Deadline deadline(timeoutMilliseconds);
        std::size_t written = 0;
        while (written < length) {
            OVERLAPPED op{};
            op.hEvent = writeDone.get();
            if (!WriteFile(pipe.get(), bytes + written, static_cast<DWORD>(length - written), nullptr, &op)) {
                const DWORD error = GetLastError();
                if (error != ERROR_IO_PENDING) {
                    return {ended(error), written};
                }
            }
            const Transfer step = complete(op, deadline.left());
            written += step.bytes;
            if (step.outcome != Outcome::Done) {
                return {step.outcome, written};
            }
        }
        return {Outcome::Done, written};
    }

    Transfer readSome(std::uint8_t* into, std::size_t capacity, DWORD timeoutMilliseconds) override {
        OVERLAPPED op{};
        op.hEvent = readDone.get();
        if (!ReadFile(pipe.get(), into, static_cast<DWORD>(capacity), nullptr, &op)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return {ended(error), 0};
            }
        }
        return complete(op, timeoutMilliseconds);
    }

private:
    // A pipe whose server has closed its end is broken.
    static Outcome ended(DWORD error) {
        const bool closed = error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
        return closed ? Outcome::Closed : Outcome::Failed;
    }

    Transfer complete(OVERLAPPED& op, DWORD timeoutMilliseconds) {
        const bool inTime = awaitOrCancel(pipe.get(), op, timeoutMilliseconds);
        DWORD count = 0;
        if (GetOverlappedResult(pipe.get(), &op, &count, TRUE)) {
            return {Outcome::Done, count};
        }
        const DWORD error = GetLastError();
        return {!inTime && error == ERROR_OPERATION_ABORTED ? Outcome::TimedOut : ended(error), count};
    }

    UniqueFileHandle pipe;
    // Reads and writes have an event each, so that one thread may read while
    // another writes.
    UniqueEvent readDone;
    UniqueEvent writeDone;
};

class SocketClientEnd final : public ClientEnd {
public:
    explicit SocketClientEnd(UniqueSocket dialled)
        : socket(std::move(dialled)),
          readDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          writeDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

    Transfer write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) override {
        const Deadline deadline(timeoutMilliseconds);
        std::size_t written = 0;
        while (written < length) {
            WSAOVERLAPPED op = overlapped(writeDone.get());
            WSABUF buffer{static_cast<ULONG>(length - written),
                          reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes + written))};
            if (WSASend(socket.get(), &buffer, 1, nullptr, 0, &op, nullptr) != 0) {
                const int error = WSAGetLastError();
                if (error != WSA_IO_PENDING) {
                    return {ended(error), written};
                }
            }
            const Transfer step = complete(op, deadline.left());
            written += step.bytes;
            if (step.outcome != Outcome::Done) {
                return {step.outcome, written};
            }
        }
        return {Outcome::Done, written};
    }

    Transfer readSome(std::uint8_t* into, std::size_t capacity, DWORD timeoutMilliseconds) override {
        WSAOVERLAPPED op = overlapped(readDone.get());
        WSABUF buffer{static_cast<ULONG>(capacity), reinterpret_cast<char*>(into)};
        DWORD flags = 0;
        if (WSARecv(socket.get(), &buffer, 1, nullptr, &flags, &op, nullptr) != 0) {
            const int error = WSAGetLastError();
            if (error != WSA_IO_PENDING) {
                return {ended(error), 0};
            }
        }
        Transfer transfer = complete(op, timeoutMilliseconds);
        // A read of nothing is the end of the stream.
        if (transfer.outcome == Outcome::Done && transfer.bytes == 0) {
            transfer.outcome = Outcome::Closed;
        }
        return transfer;
    }

private:
    // A reset ends the connection as surely as a goodbye.
    static Outcome ended(int error) {
        const bool closed = error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN;
        return closed ? Outcome::Closed : Outcome::Failed;
    }

    // Unlike ReadFile and WriteFile, the socket calls do not reset the event
    // they are given.
    static WSAOVERLAPPED overlapped(HANDLE done) {
        ResetEvent(done);
        WSAOVERLAPPED op{};
        op.hEvent = done;
        return op;
    }

    Transfer complete(WSAOVERLAPPED& op, DWORD timeoutMilliseconds) {
        const bool inTime = awaitOrCancel(reinterpret_cast<HANDLE>(socket.get()), op, timeoutMilliseconds);
        DWORD count = 0;
        DWORD flags = 0;
        if (WSAGetOverlappedResult(socket.get(), &op, &count, TRUE, &flags)) {
            return {Outcome::Done, count};
        }
        const int error = WSAGetLastError();
        return {!inTime && error == WSA_OPERATION_ABORTED ? Outcome::TimedOut : ended(error), count};
    }

    // Declared first: Windows Sockets outlives the socket.
    WinsockUse winsock;
    UniqueSocket socket;
    UniqueEvent readDone;
    UniqueEvent writeDone;
};

}  // namespace

std::unique_ptr<ClientEnd> dialPipe(const std::string& path, DWORD timeoutMilliseconds) {
    const Deadline deadline(timeoutMilliseconds);
    for (;;) {
        UniqueFileHandle pipe(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr));
        const DWORD error = GetLastError();
        if (pipe) {
            return std::make_unique<PipeClientEnd>(std::move(pipe));
        }
        // A wait of 0 would be the pipe's own default wait, not none.
        const DWORD left = deadline.left();
        if (error != ERROR_PIPE_BUSY || left == 0 || !WaitNamedPipeA(path.c_str(), left)) {
            return nullptr;
        }
    }
}

std::unique_ptr<ClientEnd> dialLoopback(int family, std::uint16_t port) {
    // For the dial; the end takes a start of its own before it adopts the socket.
    const WinsockUse winsock;
    UniqueSocket socket(::socket(family, SOCK_STREAM, IPPROTO_TCP));
    LoopbackAddress address = loopbackAddress(family, port);
    if (!winsock || !socket || connect(socket.get(), address.get(), address.length) != 0) {
        return nullptr;
    }
    return std::make_unique<SocketClientEnd>(std::move(socket));
}
