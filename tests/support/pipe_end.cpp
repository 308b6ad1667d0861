/*
 * Runs each pipe operation overlapped on the one instance, within the caller's time limit, and
 * sends every wait through finish. finish waits for the operation's event, the interruption and an
 * optional stop; when the wait ends any other way it cancels the operation, then blocks until the
 * system is done with the OVERLAPPED, which lives on the caller's stack.
 */
#include "pipe_end.h"

#include "deadline.h"

#include <atomic>

std::string pipePath(const std::string& name) {
    return "\\\\.\\pipe\\" + name;
}

std::string freshPipeName() {
    // Atomic, so threads making ends at once still get distinct numbers; the process id keeps
    // other processes' names apart.
    static std::atomic<int> counter{0};
    return "tarvik-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

PipeEnd::PipeEnd(const std::string& name, const Shape& shape)
    : pipe(CreateNamedPipeA(
          pipePath(name).c_str(),
          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (shape.firstInstance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, shape.instances, shape.bufferSize, shape.bufferSize, 0,
          nullptr)),
      readDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      writeDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      interrupted(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

bool PipeEnd::finish(OVERLAPPED& op, DWORD& count, DWORD timeoutMilliseconds, HANDLE stop) {
    if (!HasOverlappedIoCompleted(&op)) {
        // Several signalled report the lowest index: a completion wins over
        // the interruption and the stop.
        HANDLE events[3] = {op.hEvent};
        // Slot 0 is always the operation's event; handles that are missing are skipped.
        DWORD waitingOn = 1;
        for (const HANDLE giveUp : {interrupted.get(), stop}) {
            if (giveUp) {
                events[waitingOn++] = giveUp;
            }
        }
        // A timeout, the interruption, the stop or a failed wait all cancel the operation.
        if (WaitForMultipleObjects(waitingOn, events, FALSE, timeoutMilliseconds) != WAIT_OBJECT_0) {
            CancelIoEx(pipe.get(), &op);
        }
    }
    // Waiting here is what makes returning safe; a cancelled operation reports failure unless it
    // had already completed.
    return GetOverlappedResult(pipe.get(), &op, &count, TRUE) != FALSE;
}

bool PipeEnd::accept(DWORD timeoutMilliseconds, HANDLE stop) {
    if (!pipe) {
        return false;
    }
    OVERLAPPED op{};
    op.hEvent = readDone.get();
    if (ConnectNamedPipe(pipe.get(), &op)) {
        return true;
    }
    const DWORD error = GetLastError();
    // The client came between the instance and the call, and may already
    // have gone again.
    if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
        return true;
    }
    DWORD unused = 0;
    // Any other immediate error fails without waiting.
    return error == ERROR_IO_PENDING && finish(op, unused, timeoutMilliseconds, stop);
}

bool PipeEnd::write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) {
    OVERLAPPED op{};
    op.hEvent = writeDone.get();
    if (!WriteFile(pipe.get(), bytes, static_cast<DWORD>(length), nullptr, &op) && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    DWORD written = 0;
    // A write that took fewer bytes than asked counts as failed.
    return finish(op, written, timeoutMilliseconds) && written == length;
}

bool PipeEnd::readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) {
    // One deadline spans every read: with 100 ms allowed and a first read taking 60, the second
    // waits at most 40.
    const Deadline deadline(timeoutMilliseconds);
    // A read of a byte pipe ends with what is there, so several may be needed.
    for (std::size_t got = 0; got < length;) {
        OVERLAPPED op{};
        op.hEvent = readDone.get();
        if (!ReadFile(pipe.get(), into + got, static_cast<DWORD>(length - got), nullptr, &op) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        DWORD count = 0;
        if (!finish(op, count, deadline.left())) {
            return false;
        }
        got += count;
    }
    return true;
}
