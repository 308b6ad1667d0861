// The stand-in's named pipe: a new instance waits for the next client while
// the earlier instances serve theirs.
#pragma once

#include "admission.h"
#include "failure.h"
#include "handles.h"
#include "log.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PipeListener {
public:
    // Creates the pipe's first instance, so that the name exists, and is the
    // stand-in's alone, before the stand-in says where it listens. A busy pipe
    // also gets the stand-in's own client end at once, which leaves no
    // instance free for anyone else; with refillMilliseconds, a new instance
    // is offered that often and taken at once the same way.
    static Result<std::unique_ptr<PipeListener>> open(const std::string& path, bool busy,
                                                      std::optional<std::uint32_t> busyMilliseconds,
                                                      std::optional<std::uint32_t> refillMilliseconds);

    // Accepts clients until the stand-in stops or admission refuses more.
    // Runs on a thread of its own.
    void run(Admission& admission, Log& log, HANDLE stopping);

private:
    PipeListener(std::string path, UniqueFileHandle instance) : path(std::move(path)), instance(std::move(instance)) {}

    void refill(Log& log);

    std::string path;
    UniqueFileHandle instance;   // the instance waiting for a client
    UniqueFileHandle ownClient;  // the stand-in's own client end, while busy
    std::optional<std::uint32_t> busyMilliseconds;
    std::optional<std::uint32_t> refillMilliseconds;
};
