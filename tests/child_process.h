// Starting a program the way runProcess and BackgroundProcess both do. Kept
// out of process.h: the C runtime has a <process.h> of its own, which that
// header stands in for wherever the tests' folder is on the include path, so
// it includes no more than the runtime's would.
#pragma once

#include "win32_handles.h"

#include <optional>
#include <string>
#include <vector>

// A program started with its standard input from NUL and its standard output
// and error into a pipe of its own, whose read end is the caller's: the
// child holds the only write end, so the output ends when the child does.
struct ChildProcess {
    UniqueKernelHandle process;
    DWORD id = 0;
    UniqueFileHandle output;
};
// Nothing when the program could not be started. The flags are
// CreateProcess's; an empty working directory leaves the child in ours.
std::optional<ChildProcess> startChild(const std::string& program, const std::vector<std::string>& arguments,
                                       DWORD creationFlags = 0, const std::string& workingDirectory = "");
