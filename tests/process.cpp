#include "process.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Quotes one argument so that the C runtime's parser gives it back unchanged.
std::string quoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

struct OwnedHandle {
    HANDLE value = nullptr;
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : value(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }
    void reset() {
        if (value && value != INVALID_HANDLE_VALUE) {
            CloseHandle(value);
        }
        value = nullptr;
    }
};

}  // namespace

std::string commandLineFor(const std::string& program, const std::vector<std::string>& arguments) {
    std::string commandLine = quoteArgument(program);
    for (const auto& argument : arguments) {
        commandLine += ' ';
        commandLine += quoteArgument(argument);
    }
    return commandLine;
}

void readOutputOf(HANDLE process, HANDLE pipe, const std::function<void(const char*, DWORD)>& append) {
    char chunk[4096];
    for (bool ended = false;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return;  // every write end is closed
        }
        if (available > 0) {
            DWORD count = 0;
            if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &count, nullptr)) {
                return;
            }
            append(chunk, count);
        } else if (ended) {
            return;
        } else {
            // One more look at the pipe once the process has ended: what it
            // wrote last is read before this stops.
            ended = WaitForSingleObject(process, 10) == WAIT_OBJECT_0;
        }
    }
}

ProcessRun runProcess(const std::string& program, const std::vector<std::string>& arguments,
                      DWORD timeLimitMilliseconds, const std::string& workingDirectory) {
    ProcessRun run;
    std::string commandLine = commandLineFor(program, arguments);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    OwnedHandle readEnd, writeEnd;
    if (!CreatePipe(&readEnd.value, &writeEnd.value, &inheritable, 0)) {
        return run;
    }
    SetHandleInformation(readEnd.value, HANDLE_FLAG_INHERIT, 0);
    OwnedHandle input(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = writeEnd.value;
    startup.hStdError = writeEnd.value;
    PROCESS_INFORMATION info{};
    const auto started = std::chrono::steady_clock::now();
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &info)) {
        return run;
    }
    OwnedHandle process(info.hProcess), thread(info.hThread);
    writeEnd.reset();  // the child holds the only write end now: EOF when it ends

    std::thread reader([&] {
        readOutputOf(process.value, readEnd.value, [&](const char* bytes, DWORD count) { run.output.append(bytes, count); });
    });
    // The working set is looked at every few milliseconds while the program
    // runs; a peak between two looks is missed, a lasting one is not.
    for (const DWORD start = GetTickCount();;) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process.value, &counters, sizeof counters)) {
            run.peakWorkingSet = std::max<std::size_t>(
                {run.peakWorkingSet, counters.WorkingSetSize, counters.PeakWorkingSetSize});
        }
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeLimitMilliseconds) {
            break;
        }
        if (WaitForSingleObject(process.value, std::min<DWORD>(20, timeLimitMilliseconds - elapsed)) == WAIT_OBJECT_0) {
            run.finished = true;
            break;
        }
    }
    if (!run.finished) {
        TerminateProcess(process.value, 255);
        WaitForSingleObject(process.value, INFINITE);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    reader.join();
    GetExitCodeProcess(process.value, &run.exitCode);
    return run;
}

std::string testProgramFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}
