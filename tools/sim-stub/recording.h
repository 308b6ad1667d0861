// A conversation read back from a log the stand-in wrote, forwarded or of
// its own answers, for a replay. Each request of a connection owns the
// messages logged after it and before the connection's next request, in
// bursts: the messages of one read of the simulator (or of one write of a
// replay) went to the client in one go, and go in one go again.
#pragma once

#include "failure.h"
#include "hex.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The longest delay a recording may hold: what one wait of the replay takes,
// in Windows' milliseconds, with the same bound as the options' own delays.
// The reader refuses a longer one, so that no time the replay computes from a
// delay can overflow.
constexpr std::uint32_t longestDelayMilliseconds = 0x7FFFFFFF;

struct Burst {
    // After its request, or after the connection's first line; at most
    // longestDelayMilliseconds.
    std::uint32_t delayMilliseconds = 0;
    std::vector<Bytes> messages;
};

struct RecordedExchange {
    Bytes request;
    std::vector<Burst> answers;
};

struct RecordedConnection {
    std::vector<Burst> opening;  // sent before any request came
    std::vector<RecordedExchange> exchanges;
};

class Recording {
public:
    // The log's connections in the order they first appear; or what is wrong
    // with the first line that cannot be read, as "line N: why" (lines
    // counted from 1, each ended by LF, a CR before it ignored).
    static Result<Recording> parse(std::string_view log);
    // The same, of the log in a file.
    static Result<Recording> read(const std::string& path);

    // What the n-th client (from 1) gets: the log's n-th connection, or its
    // last once they run out.
    const RecordedConnection& forClient(unsigned number) const;

private:
    std::vector<RecordedConnection> connections;
};
