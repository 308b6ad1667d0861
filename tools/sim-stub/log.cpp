/*
 * Writes JSON lines to one handle, standard output or a file it owns. line() is lines() with one
 * entry, and lines() builds the whole batch as one string and writes it with a single WriteFile
 * under the mutex.
 */
#include "log.h"

#include <chrono>

namespace {

// Taken as the program starts, before any line can be written.
const auto started = std::chrono::steady_clock::now();

}  // namespace

// The standard output handle is not owned: file stays empty and closes nothing.
Log::Log() : target(GetStdHandle(STD_OUTPUT_HANDLE)) {}

Log::Log(UniqueFileHandle opened) : file(std::move(opened)), target(file.get()) {}

Result<std::unique_ptr<Log>> Log::create(const std::string& path) {
    // CREATE_ALWAYS empties any file already at the path.
    UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return Failure{"cannot write the log " + path + " (error " + std::to_string(error) + ")", error};
    }
    return std::unique_ptr<Log>(new Log(std::move(file)));
}

void Log::line(const JsonObject& entry) {
    lines({entry});
}

void Log::lines(const std::vector<JsonObject>& entries) {
    if (entries.empty()) {
        return;
    }
    std::lock_guard<std::mutex> guard(mutex);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    std::string whole;
    for (const JsonObject& entry : entries) {
        // append puts "ms" first, ahead of the entry's own members.
        whole += JsonObject().number("ms", ms).append(entry).str() + "\n";
    }
    DWORD written = 0;
    WriteFile(target, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
}
