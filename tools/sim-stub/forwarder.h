// One client's conversation passed on to the simulator behind the stand-in:
// a connection of its own to the simulator, every byte passed on both ways
// unchanged as soon as it is read, and each whole request and message logged
// on the way. Two threads, one a direction; each writes all it read before it
// reads again, so a side that stops reading stops the other side's reads too
// and nothing piles up.
#pragma once

#include "ending.h"
#include "json.h"
#include "log.h"
#include "options.h"
#include "stream.h"

#include <atomic>
#include <memory>

class Forwarder {
public:
    Forwarder(unsigned number, const char* endpoint, std::unique_ptr<Stream> client, const Options& options, Log& log,
              HANDLE stopping);
    // Returns when either side has closed or broken and the other is closed
    // too; the connection's last log line says which side and why.
    void run();

private:
    enum class Side { Client, Simulator };

    void pump(Side from);
    JsonObject describe(Side from, ByteView frame, std::uint64_t read) const;
    void logClosed(const std::string& reason, DWORD error);
    JsonObject line() const;

    unsigned number_;
    const char* endpoint_;
    std::unique_ptr<Stream> client_;
    std::unique_ptr<Stream> simulator_;
    const Options& options_;
    Log& log_;
    HANDLE stopping_;
    Ending ending_;
    std::atomic<std::uint64_t> received_{0};  // bytes from the client
    std::atomic<std::uint64_t> fromSimulator_{0};
};
