// Runs a program the way a front end does: as a process of its own, with its
// standard output and error captured and a time limit.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct ProcessRun {
    bool finished = false;  // false: killed at the time limit
    DWORD exitCode = 0;
    std::string output;  // standard output and error, as written
    double seconds = 0;
    std::size_t peakWorkingSet = 0;  // bytes, as often looked at while it ran; 0: unreadable
};

// An empty working directory leaves the program in the test's own.
ProcessRun runProcess(const std::string& program, const std::vector<std::string>& arguments,
                      DWORD timeLimitMilliseconds = 60000, const std::string& workingDirectory = "");

// The command line that hands `arguments` to `program` unchanged through the
// C runtime's parser.
std::string commandLineFor(const std::string& program, const std::vector<std::string>& arguments);

// Reads a child's output pipe until the child has ended and what it wrote is
// read, handing each piece to `append`. It does not wait for the pipe's end:
// a process the child started (the desktop Wine starts for the first window,
// say) may hold the write end open long after the child is gone.
void readOutputOf(HANDLE process, HANDLE pipe, const std::function<void(const char*, DWORD)>& append);

// The folder that holds the running test program, with a trailing backslash.
std::string testProgramFolder();
