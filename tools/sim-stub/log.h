// Where the stand-in's lines go: standard output or a file. Each line is
// written whole, under a lock, straight to the system, so that a reader sees
// every finished line at once while the stand-in runs.
#pragma once

#include "handles.h"

#include <mutex>
#include <string>

class Log {
public:
    // Standard output.
    Log();
    // A file made anew. Others may read it, and even delete it, meanwhile.
    explicit Log(const std::string& path);

    bool ready() const { return target_ != INVALID_HANDLE_VALUE && target_ != nullptr; }
    void line(const std::string& text);

private:
    UniqueFileHandle file_;
    HANDLE target_;
    std::mutex mutex_;
};
