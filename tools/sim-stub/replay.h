// One client's conversation answered from a recording: each request gets the
// messages that followed the matching recorded request, byte for byte, at the
// delays they had. The thread that reads the requests schedules the bursts;
// a second thread writes each when it is due, in the order scheduled.
#pragma once

#include "burst_schedule.h"
#include "ending.h"
#include "json.h"
#include "log.h"
#include "options.h"
#include "recording.h"
#include "stream.h"

#include <memory>
#include <mutex>

class Replay {
public:
    Replay(unsigned number, const char* endpoint, std::unique_ptr<Stream> stream, const RecordedConnection& recorded,
           const Options& options, Log& log);
    // Returns when the client has gone, a write has failed or the stand-in
    // stops; the connection's last log line says which.
    void run();

private:
    using Clock = BurstSchedule::Clock;

    void readRequests();
    void answer(ByteView request);
    void schedule(const std::vector<Burst>& bursts, Clock::time_point from);
    void writeWhenDue();
    JsonObject line() const;

    unsigned number_;
    const char* endpoint_;
    std::unique_ptr<Stream> stream_;
    const RecordedConnection& recorded_;
    const Options& options_;
    Log& log_;
    Ending ending_;
    UniqueEvent scheduled_;       // auto-reset: a burst joined the queue
    std::uint64_t received_ = 0;  // the reading thread's
    std::size_t next_ = 0;        // the reading thread's: the recorded exchange to match next

    std::mutex mutex_;  // guards due_
    BurstSchedule due_;
};
