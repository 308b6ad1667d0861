/*
 * Overlapped reads and writes for pipes and sockets. Each operation is issued with its direction's
 * event and then waited on through Stream::await, which also wakes on the stop or on the
 * connection's ending event. On such a wake the same thread cancels its operation and waits for it
 * to settle before the OVERLAPPED on its stack goes away. Writes loop until every byte has gone,
 * while a read returns what one completion brings. SocketStream's destructor reuses receive, with
 * a timeout, to drain the peer.
 */
#include "stream.h"

namespace {

// How long a closing socket waits for the peer to close its end.
constexpr DWORD lingerMilliseconds = 1000;

IoResult failed(DWORD error) {
    return {IoResult::Outcome::Failed, 0, error};
}

}  // namespace

// Only the done event counts as success; the stop, the ending, a timeout or a failed wait all give
// false. ending is left out of the wait while it is null.
bool Stream::await(HANDLE done, DWORD timeoutMilliseconds) const {
    const HANDLE objects[] = {done, stopping, ending};
    return WaitForMultipleObjects(ending ? 3 : 2, objects, FALSE, timeoutMilliseconds) == WAIT_OBJECT_0;
}

PipeStream::PipeStream(UniqueFileHandle pipe, HANDLE stopping)
    : Stream(stopping), pipe(std::move(pipe)), readDone(makeEvent()), writeDone(makeEvent()) {}

IoResult PipeStream::complete(OVERLAPPED& overlapped) {
    if (!await(overlapped.hEvent, INFINITE)) {
        // CancelIo cancels the calling thread's operations: this thread issued it.
        CancelIo(pipe.get());
        DWORD ignored = 0;
        // Waits for the cancelled operation to settle, so the buffer and the OVERLAPPED are no
        // longer in use once this returns.
        GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
        return {IoResult::Outcome::Stopped, 0, 0};
    }
    DWORD bytes = 0;
    if (!GetOverlappedResult(pipe.get(), &overlapped, &bytes, FALSE)) {
        const DWORD error = GetLastError();
        // A peer's close shows up as a broken or disconnected pipe, either when the operation
        // starts or when it completes.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
            return {IoResult::Outcome::PeerClosed, 0, 0};
        }
        return failed(error);
    }
    return {IoResult::Outcome::Done, bytes, 0};
}

IoResult PipeStream::read(std::uint8_t* into, DWORD capacity) {
    for (;;) {
        // A fresh OVERLAPPED is used on each pass; ReadFile resets the event it is given when the
        // read starts.
        OVERLAPPED overlapped{};
        overlapped.hEvent = readDone.get();
        if (!ReadFile(pipe.get(), into, capacity, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
                return {IoResult::Outcome::PeerClosed, 0, 0};
            }
            if (error != ERROR_IO_PENDING) {
                return failed(error);
            }
        }
        const IoResult result = complete(overlapped);
        // A byte-mode pipe ends only by breaking; a read of 0 bytes comes from
        // the peer's empty write and means nothing.
        if (result.outcome != IoResult::Outcome::Done || result.bytes > 0) {
            return result;
        }
    }
}

IoResult PipeStream::write(const std::uint8_t* bytes, DWORD length) {
    DWORD written = 0;
    while (written < length) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = writeDone.get();
        if (!WriteFile(pipe.get(), bytes + written, length - written, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            // ERROR_NO_DATA is also a closing peer. The bytes written before it are returned along
            // with PeerClosed.
            if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
                return {IoResult::Outcome::PeerClosed, written, 0};
            }
            if (error != ERROR_IO_PENDING) {
                return failed(error);
            }
        }
        const IoResult result = complete(overlapped);
        if (result.outcome != IoResult::Outcome::Done) {
            return result;
        }
        // A completion may carry fewer bytes than were asked for; the loop issues the rest.
        written += result.bytes;
    }
    return {IoResult::Outcome::Done, written, 0};
}

SocketStream::SocketStream(UniqueSocket socket, HANDLE stopping)
    : Stream(stopping), socket(std::move(socket)), readDone(makeEvent()), writeDone(makeEvent()) {}

SocketStream::~SocketStream() {
    // Drops the ending event from await's list, so only the stop and the drain's own timeout can
    // end the waits below.
    endOn(nullptr);
    // If the sending side cannot be shut down, the socket is closed at once with no drain.
    if (shutdown(socket.get(), SD_SEND) != 0) {
        return;
    }
    // GetTickCount wraps, but the unsigned subtraction below still gives the right elapsed time
    // across the wrap.
    const DWORD start = GetTickCount();
    std::uint8_t discard[4096];
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        // Each receive gets only the time that is left, so the drain lasts about
        // lingerMilliseconds in all. It ends sooner when the peer closes (0 bytes becomes
        // PeerClosed), on an error or on the stop.
        if (elapsed >= lingerMilliseconds ||
            receive(discard, sizeof discard, lingerMilliseconds - elapsed).outcome != IoResult::Outcome::Done) {
            return;
        }
    }
}

IoResult SocketStream::complete(WSAOVERLAPPED& overlapped, DWORD timeoutMilliseconds) {
    if (!await(overlapped.hEvent, timeoutMilliseconds)) {
        // Reached on a timeout as well as on the stop or the ending; the caller sees Stopped in
        // every case.
        CancelIo(reinterpret_cast<HANDLE>(socket.get()));
        DWORD ignored = 0;
        DWORD flags = 0;
        WSAGetOverlappedResult(socket.get(), &overlapped, &ignored, TRUE, &flags);
        return {IoResult::Outcome::Stopped, 0, 0};
    }
    DWORD bytes = 0;
    DWORD flags = 0;
    if (!WSAGetOverlappedResult(socket.get(), &overlapped, &bytes, FALSE, &flags)) {
        return failed(WSAGetLastError());
    }
    return {IoResult::Outcome::Done, bytes, 0};
}

IoResult SocketStream::receive(std::uint8_t* into, DWORD capacity, DWORD timeoutMilliseconds) {
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = readDone.get();
    // Reset before each operation, so that a signal left over from an earlier one cannot end the
    // wait before this one completes.
    ResetEvent(overlapped.hEvent);
    WSABUF buffer{capacity, reinterpret_cast<char*>(into)};
    DWORD flags = 0;
    if (WSARecv(socket.get(), &buffer, 1, nullptr, &flags, &overlapped, nullptr) != 0) {
        const int error = WSAGetLastError();
        if (error != WSA_IO_PENDING) {
            return failed(error);
        }
    }
    IoResult result = complete(overlapped, timeoutMilliseconds);
    // A completed receive of 0 bytes is the peer's orderly close, unlike a pipe's empty read.
    if (result.outcome == IoResult::Outcome::Done && result.bytes == 0) {
        result.outcome = IoResult::Outcome::PeerClosed;
    }
    return result;
}

IoResult SocketStream::read(std::uint8_t* into, DWORD capacity) {
    return receive(into, capacity, INFINITE);
}

IoResult SocketStream::write(const std::uint8_t* bytes, DWORD length) {
    DWORD written = 0;
    while (written < length) {
        WSAOVERLAPPED overlapped{};
        overlapped.hEvent = writeDone.get();
        ResetEvent(overlapped.hEvent);
        // WSABUF takes a non-const pointer; the bytes are only sent, not changed.
        WSABUF buffer{length - written, reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes + written))};
        if (WSASend(socket.get(), &buffer, 1, nullptr, 0, &overlapped, nullptr) != 0) {
            const int error = WSAGetLastError();
            if (error != WSA_IO_PENDING) {
                return failed(error);
            }
        }
        const IoResult result = complete(overlapped, INFINITE);
        if (result.outcome != IoResult::Outcome::Done) {
            return result;
        }
        // As with pipes, partial completions loop until all length bytes are written.
        written += result.bytes;
    }
    return {IoResult::Outcome::Done, written, 0};
}
