/*
 * Runs a program beside a test and captures its output while it runs. The constructor starts the
 * child and then hands its process and output handles to a reader thread. That thread appends each
 * chunk to outputText under outputLock and wakes waiters on outputGrown. When reading returns, it
 * marks outputEnded.
 */
#include "background_process.h"

#include "child_process.h"
#include "process.h"

#include <chrono>

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                                     DWORD creationFlags) {
    std::optional<ChildProcess> child = startChild(program, arguments, creationFlags);
    // On failure `process` stays empty, so started() is false, wait() gives nothing, kill() does
    // nothing and no reader is joined.
    if (!child) {
        return;
    }
    process = std::move(child->process);
    processId = child->id;
    outputRead = std::move(child->output);
    reader = std::thread([this] {
        readOutputOf(process.get(), outputRead.get(), [this](const char* bytes, DWORD count) {
            std::lock_guard<std::mutex> guard(outputLock);
            outputText.append(bytes, count);
            outputGrown.notify_all();
        });
        // Marking the end wakes firstLine even when the output ended without a newline.
        std::lock_guard<std::mutex> guard(outputLock);
        outputEnded = true;
        outputGrown.notify_all();
    });
}

BackgroundProcess::~BackgroundProcess() {
    // wait(0) only polls: it gives nothing while the program still runs, and only then is it
    // killed.
    if (process && !wait(0)) {
        kill();
    }
    // The reader watches the process: it stops once the process has gone.
    if (reader.joinable()) {
        reader.join();
    }
}

std::optional<std::string> BackgroundProcess::firstLine(DWORD timeLimitMilliseconds) {
    std::unique_lock<std::mutex> lock(outputLock);
    outputGrown.wait_for(lock, std::chrono::milliseconds(timeLimitMilliseconds),
                         [this] { return outputEnded || outputText.find('\n') != std::string::npos; });
    const std::size_t end = outputText.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    // A trailing carriage return is dropped, so "ok\r\n" gives "ok". The `end > 0` check keeps
    // index 0 from being read backwards.
    return outputText.substr(0, end > 0 && outputText[end - 1] == '\r' ? end - 1 : end);
}

std::string BackgroundProcess::output() {
    std::lock_guard<std::mutex> guard(outputLock);
    return outputText;
}

std::optional<DWORD> BackgroundProcess::wait(DWORD timeLimitMilliseconds) {
    // A timeout or a failed wait both give nothing.
    if (!process || WaitForSingleObject(process.get(), timeLimitMilliseconds) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.get(), &status);
    return status;
}

void BackgroundProcess::kill() {
    if (process) {
        TerminateProcess(process.get(), 255);
        // The end is asynchronous, and quick: a process still there after
        // this is left to the prefix's own end.
        WaitForSingleObject(process.get(), 10000);
    }
}
