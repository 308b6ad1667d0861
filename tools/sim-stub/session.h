// One client's conversation with the stand-in, on a thread of its own: it
// frames and logs the requests, answers them as the options say, and plays
// the options' faults. Nothing in it waits on another client.
#pragma once

#include "answers.h"
#include "json.h"
#include "log.h"
#include "options.h"
#include "stream.h"

#include <memory>

class Session {
public:
    Session(unsigned number, const char* endpoint, std::unique_ptr<Stream> stream, const Options& options, Log& log,
            HANDLE stopping);
    // Returns when the connection has ended, for whatever reason; the log's
    // last line about the connection says which.
    void run();

private:
    enum class Next { Continue, End };

    Next handle(ByteView request);
    Next send(const std::vector<Outgoing>& items);
    Next flood();
    Next closed(const char* reason, DWORD error = 0);
    Next ended(const IoResult& result, const char* failure);
    JsonObject line() const;

    unsigned number_;
    const char* endpoint_;
    std::unique_ptr<Stream> stream_;
    const Options& options_;
    Log& log_;
    HANDLE stopping_;
    std::uint64_t received_ = 0;
};
