// An opt-in trace for whoever has to find out why a run ended as it did.
// With the environment variable TARVIK_TRACE naming a file, the programs
// append one plain-text line per event to it, each led by the milliseconds
// since the program started. Unset or empty, nothing is opened or written
// and the checks cost one test of a flag. A trace that cannot be written is
// simply not written: it never changes what the program does, and it never
// goes to standard output, which front ends read.
#pragma once

#include "win32_handles.h"

#include <cstdint>

// True when lines are being written; worth asking before costly formatting.
bool tracing();

// One line, formatted as by printf. A line longer than traceLineLimit bytes
// is cut there and marked "...(cut)"; control characters show as '?'.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

constexpr std::uint32_t traceLineLimit = 400;

// Held around the writing of one line, under whatever other lock the caller
// holds: the last lock of every order. Declared here so that the locks taken
// before it can say so; nothing outside the trace takes it. It lives as long
// as the process, since a completion may trace while the runtime destroys
// what it holds.
extern CriticalSection& traceFileLock;
