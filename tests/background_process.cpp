#include "background_process.h"

#include "child_process.h"
#include "process.h"

#include <chrono>

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                                     DWORD creationFlags) {
    std::optional<ChildProcess> child = startChild(program, arguments, creationFlags);
    if (!child) {
        return;
    }
    process_ = std::move(child->process);
    id_ = child->id;
    outputRead_ = std::move(child->output);
    reader_ = std::thread([this] {
        readOutputOf(process_.get(), outputRead_.get(), [this](const char* bytes, DWORD count) {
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
    if (!process_ || WaitForSingleObject(process_.get(), timeLimitMilliseconds) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(process_.get(), &status);
    return status;
}

void BackgroundProcess::kill() {
    if (process_) {
        TerminateProcess(process_.get(), 255);
        WaitForSingleObject(process_.get(), INFINITE);
    }
}
