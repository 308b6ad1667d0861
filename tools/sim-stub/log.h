// Where the stand-in's lines go: standard output or a file. Each line is
// written whole, under a lock, straight to the system, so that a reader sees
// every finished line at once while the stand-in runs.
#pragma once

#include "failure.h"
#include "handles.h"
#include "json.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Log {
public:
    // Standard output.
    Log();
    // A file made anew. Others may read it, and even delete it, meanwhile.
    static Result<std::unique_ptr<Log>> create(const std::string& path);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Writes the entry led by "ms", the milliseconds since the stand-in
    // started. The time is taken under the lock, so that it never goes back
    // from one line to the next: a replay reads the delays between lines
    // from it.
    void line(const JsonObject& entry);
    // The entries one after the other, with no other line between them and
    // the same time.
    void lines(const std::vector<JsonObject>& entries);

private:
    explicit Log(UniqueFileHandle opened);

    UniqueFileHandle file;
    HANDLE target;
    std::mutex mutex;
};
