// One client's conversation answered from a recording: each request gets the
// messages that followed the matching recorded request, byte for byte, at the
// delays they had. The thread that reads the requests schedules the bursts;
// a second thread writes each when it is due, in the order scheduled.
#pragma once

#include "burst_schedule.h"
#include "client.h"
#include "ending.h"
#include "recording.h"

#include <mutex>

class Replay {
public:
    Replay(Client client, const RecordedConnection& recorded);
    // Returns when the client has gone, a write has failed or the stand-in
    // stops; the connection's last log line says which.
    void run();

private:
    using Clock = BurstSchedule::Clock;

    void readRequests();
    void answer(ByteView request);
    void schedule(const std::vector<Burst>& bursts, Clock::time_point from);
    void writeWhenDue();

    Client client;
    const RecordedConnection& recorded;
    Ending ending;
    UniqueEvent scheduled;       // auto-reset: a burst joined the schedule
    std::uint64_t received = 0;  // the reading thread's
    std::size_t matched = 0;     // the reading thread's: recorded exchanges met so far

    std::mutex mutex;  // guards due
    BurstSchedule due;
};
