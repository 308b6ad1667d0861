// A program that runs beside a test, for as long as the test needs it, with
// its standard output and error captured as they come.
#pragma once

#include "win32_handles.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class BackgroundProcess {
public:
    // Starts the program; started() says whether that worked. The flags are
    // CreateProcess's (CREATE_NEW_CONSOLE, for one).
    BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments, DWORD creationFlags = 0);
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    // Ends the program if it still runs, so that no test leaves one behind.
    ~BackgroundProcess();

    bool started() const { return static_cast<bool>(process); }
    DWORD id() const { return processId; }

    // The first line of the output, without its line end, once it is whole;
    // nothing when the program ends or the time runs out before that.
    std::optional<std::string> firstLine(DWORD timeLimitMilliseconds);
    // Everything written so far.
    std::string output();

    // The exit status; nothing when the program still runs after the time.
    std::optional<DWORD> wait(DWORD timeLimitMilliseconds);
    void kill();

private:
    UniqueKernelHandle process;
    DWORD processId = 0;
    UniqueFileHandle outputRead;
    std::thread reader;
    std::mutex outputLock;
    std::condition_variable outputGrown;
    std::string outputText;
    bool outputEnded = false;
};
