/*
 * Starts programs as child processes whose output and error share one anonymous pipe and whose
 * input is the NUL device. commandLineFor builds the command line from quoted arguments.
 * startChild creates the pipe and process. runProcess samples the working set until the child
 * exits or the time limit passes, while a second thread drains the pipe through readOutputOf.
 */
#include "process.h"

#include "child_process.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Quotes one argument so that the C runtime's parser gives it back unchanged.
std::string quoteArgument(const std::string& argument) {
    // Only a non-empty argument without space, tab or quote goes out bare; an empty one becomes a
    // pair of quotes.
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
        // Backslashes stay literal unless a quote follows: then each is doubled and one more
        // escapes the quote, so a\"b with one backslash gets three before the quote.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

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
        // Reading no more than the pipe holds keeps ReadFile from blocking while the process may
        // already have ended.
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

std::optional<ChildProcess> startChild(const std::string& program, const std::vector<std::string>& arguments,
                                       DWORD creationFlags, const std::string& workingDirectory) {
    std::string commandLine = commandLineFor(program, arguments);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &inheritable, 0)) {
        return std::nullopt;
    }
    ChildProcess child;
    child.output.reset(readHandle);
    const UniqueFileHandle writeEnd(writeHandle);
    // The read end must not pass to the child, while the write end and the NUL input stay
    // inheritable for it.
    SetHandleInformation(child.output.get(), HANDLE_FLAG_INHERIT, 0);
    const UniqueFileHandle input(
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION info{};
    // Inheritance is on so the child gets the standard handles set in startup; an empty working
    // directory passes null.
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr,
                        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &info)) {
        return std::nullopt;
    }
    const UniqueKernelHandle thread(info.hThread);
    child.process.reset(info.hProcess);
    child.id = info.dwProcessId;
    return child;
}

ProcessRun runProcess(const std::string& program, const std::vector<std::string>& arguments,
                      DWORD timeLimitMilliseconds, const std::string& workingDirectory) {
    ProcessRun run;
    const auto started = std::chrono::steady_clock::now();
    std::optional<ChildProcess> child = startChild(program, arguments, 0, workingDirectory);
    if (!child) {
        return run;
    }
    const HANDLE process = child->process.get();

    // The reader appends to run.output by reference and is joined before run is returned, so the
    // output is complete by then.
    std::thread reader([&] {
        readOutputOf(process, child->output.get(),
                     [&](const char* bytes, DWORD count) { run.output.append(bytes, count); });
    });
    // The working set is looked at every few milliseconds while the program
    // runs; a peak between two looks is missed, a lasting one is not.
    for (const DWORD start = GetTickCount();;) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
            run.peakWorkingSet =
                std::max<std::size_t>({run.peakWorkingSet, counters.WorkingSetSize, counters.PeakWorkingSetSize});
        }
        // Unsigned subtraction keeps elapsed right across a tick-count wrap; each wait takes at
        // most what is left, e.g. 10 ms at 40 of a 50 ms limit.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeLimitMilliseconds) {
            break;
        }
        if (WaitForSingleObject(process, std::min<DWORD>(20, timeLimitMilliseconds - elapsed)) == WAIT_OBJECT_0) {
            run.finished = true;
            break;
        }
    }
    // A child past its limit is terminated with exit code 255 and given up to 10 seconds to end
    // before its exit code is read.
    if (!run.finished) {
        TerminateProcess(process, 255);
        WaitForSingleObject(process, 10000);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    reader.join();
    GetExitCodeProcess(process, &run.exitCode);
    return run;
}

std::string testProgramFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    // With no backslash, find_last_of gives npos, and npos + 1 wraps to 0, which yields an empty
    // string.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}
