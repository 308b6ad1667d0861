#include "background_process.h"

#include "process.h"

#include <chrono>

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                                     DWORD creationFlags) {
    std::string commandLine = commandLineFor(program, arguments);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&outputRead_, &writeEnd, &inheritable, 0)) {
        outputRead_ = nullptr;
        return;
    }
    SetHandleInformation(outputRead_, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creationFlags,
                                        nullptr, nullptr, &startup, &info);
    // The child holds the only write end now: the output ends when it does.
    CloseHandle(writeEnd);
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    if (!created) {
        return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    reader_ = std::thread([this] {
        readOutputOf(process_, outputRead_, [this](const char* bytes, DWORD count) {
            std::lock_guard<std::mutex> guard(mutex_);
            output_.append(bytes, count);
            grown_.notify_all();
        });
        std::lock_guard<std::mutex> guard(mutex_);
        outputEnded_ = true;
        grown_.notify_all();
    });
}

BackgroundProcess::~BackgroundProcess() {
    if (process_ && !wait(0)) {
        kill();
    }
    // The reader watches the process: it stops once the process has gone.
    if (reader_.joinable()) {
        reader_.join();
    }
    if (process_) {
        CloseHandle(process_);
    }
    if (outputRead_) {
        CloseHandle(outputRead_);
    }
}

std::optional<std::string> BackgroundProcess::firstLine(DWORD timeLimitMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    grown_.wait_for(lock, std::chrono::milliseconds(timeLimitMilliseconds),
                    [this] { return outputEnded_ || output_.find('\n') != std::string::npos; });
    const std::size_t end = output_.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return output_.substr(0, end > 0 && output_[end - 1] == '\r' ? end - 1 : end);
}

std::string BackgroundProcess::output() {
    std::lock_guard<std::mutex> guard(mutex_);
    return output_;
}

std::optional<DWORD> BackgroundProcess::wait(DWORD timeLimitMilliseconds) {
    if (!process_ || WaitForSingleObject(process_, timeLimitMilliseconds) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return status;
}

void BackgroundProcess::kill() {
    if (process_) {
        TerminateProcess(process_, 255);
        WaitForSingleObject(process_, INFINITE);
    }
}
