#include "trace.h"

#include "win32_handles.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Lines from the completion threads and the caller's thread come whole, one
// after another.
CriticalSection& traceFileLock = *new CriticalSection;

namespace {

enum class TraceState { Unknown, Off, On };

std::atomic<TraceState> state{TraceState::Unknown};
// Left open for the life of the process: completion threads may still write
// while the program ends.
HANDLE traceFile GUARDED_BY(traceFileLock) = INVALID_HANDLE_VALUE;

std::uint64_t ticksOf(const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// When the process was created, by the system's own record; read once, as
// the trace opens, since asking the system costs a trip to it on every line.
// Written under traceFileLock before the state says On and never again; read
// without the lock by whoever has seen On, which the state's release orders.
std::uint64_t processCreated = 0;

std::uint64_t millisecondsSinceStart() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ticksOf(now) > processCreated ? (ticksOf(now) - processCreated) / 10000 : 0;
}

// Decides once, on the first question, whether there is a trace at all.
TraceState decide() {
    const CriticalSectionGuard guard(traceFileLock);
    if (state.load() != TraceState::Unknown) {
        return state.load();
    }
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("TARVIK_TRACE", path, sizeof path);
    if (length > 0 && length < sizeof path) {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
            GetSystemTimeAsFileTime(&created);
        }
        processCreated = ticksOf(created);
        // Append-only; the read right is there for the lock below.
        traceFile =
            CreateFileA(path, FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    state.store(traceFile != INVALID_HANDLE_VALUE ? TraceState::On : TraceState::Off);
    return state.load();
}

}  // namespace

bool tracing() {
    // Acquire: whoever sees the trace on sees its file and clock set up.
    const TraceState known = state.load(std::memory_order_acquire);
    return (known == TraceState::Unknown ? decide() : known) == TraceState::On;
}

void trace(const char* format, ...) {
    if (!tracing()) {
        return;
    }
    constexpr char cutMark[] = "...(cut)";
    // Room for the time, the line, the mark and the line break.
    char line[24 + traceLineLimit + sizeof cutMark + 2];
    const int used = std::snprintf(line, 24, "%8u ms  ", static_cast<unsigned>(millisecondsSinceStart()));
    char* text = line + used;
    va_list arguments;
    va_start(arguments, format);
    const int wanted = std::vsnprintf(text, traceLineLimit + 1, format, arguments);
    va_end(arguments);
    if (wanted < 0) {
        return;
    }
    std::uint32_t length = static_cast<std::uint32_t>(wanted);
    for (std::uint32_t i = 0; i < length && i < traceLineLimit; ++i) {
        if (static_cast<unsigned char>(text[i]) < 0x20) {
            text[i] = '?';
        }
    }
    if (length > traceLineLimit) {
        std::memcpy(text + traceLineLimit, cutMark, sizeof cutMark - 1);
        length = traceLineLimit + sizeof cutMark - 1;
    }
    text[length++] = '\r';
    text[length++] = '\n';
    const DWORD total = static_cast<DWORD>(used) + length;
    const CriticalSectionGuard guard(traceFileLock);
    // Other writers have handles of their own: the client library in its DLL
    // beside the program, another run with the same trace. Not every system
    // appends atomically across handles (Wine does not), so each line is
    // written under a lock on one byte far past any line; a line whose lock
    // fails is written all the same.
    OVERLAPPED lockedByte{};
    lockedByte.OffsetHigh = 0x40000000;
    const bool locked = LockFileEx(traceFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockedByte);
    DWORD written = 0;
    WriteFile(traceFile, line, total, &written, nullptr);
    if (locked) {
        UnlockFileEx(traceFile, 0, 1, 0, &lockedByte);
    }
}
