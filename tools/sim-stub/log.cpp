#include "log.h"

Log::Log() : target_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

Log::Log(const std::string& path)
    : file_(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)),
      target_(file_.get()) {}

void Log::line(const std::string& text) {
    const std::string whole = text + "\n";
    std::lock_guard<std::mutex> guard(mutex_);
    DWORD written = 0;
    WriteFile(target_, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
}
