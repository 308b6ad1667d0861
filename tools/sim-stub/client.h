// A client the stand-in accepted, with what serving it needs of the stand-in:
// handed whole to its session, forwarder or replay.
#pragma once

#include "json.h"
#include "log.h"
#include "options.h"
#include "stream.h"

#include <memory>

struct Client {
    unsigned number;       // from 1, in the order the clients came
    const char* endpoint;  // where it came in: "pipe", "ipv4" or "ipv6"
    std::unique_ptr<Stream> stream;
    const Options& options;
    Log& log;
    HANDLE stopping;  // set when the stand-in stops

    // The start of every log line about the client's connection.
    JsonObject line() const { return JsonObject().number("connection", number); }
};
