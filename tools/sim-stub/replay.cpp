/*
 * Replays a recorded connection to one client. run logs the opening and schedules the recording's
 * opening bursts from the start, then splits the work across two threads. The calling thread reads
 * and frames requests, and each matched request schedules its recorded answers from its arrival
 * time. A second thread takes due bursts from the shared schedule under the mutex and writes each
 * burst in one piece. Ending carries the first reason to stop, and its event wakes both threads.
 */
#include "replay.h"

#include "framer.h"
#include "messages.h"
#include "requests.h"

#include <algorithm>
#include <thread>

// The event is auto-reset and starts unsignaled, so each SetEvent wakes the writer once.
Replay::Replay(Client served, const RecordedConnection& recording)
    : client(std::move(served)), recorded(recording), scheduled(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

void Replay::run() {
    client.log.line(client.line().text("opened", client.endpoint));
    // The stand-in's stop ends the reading thread's read, and its end the
    // writing thread's waits.
    client.stream->endOn(ending.event());
    // Scheduled before the writer starts, so the writer's first look at the schedule already finds
    // the opening bursts.
    schedule(recorded.opening, Clock::now());
    std::thread writer([this] { writeWhenDue(); });
    readRequests();
    // readRequests returns only after ending.end, whose event ends the writer's wait, so the
    // writer returns too.
    writer.join();
    JsonObject closed = client.line().text("closed", ending.reason()).number("received", received);
    if (ending.error()) {
        closed.number("error", ending.error());
    }
    client.log.line(closed);
    client.stream.reset();
}

void Replay::readRequests() {
    RequestFramer framer(client.options.maxRequestSize);
    std::uint8_t buffer[4096];
    for (;;) {
        const IoResult read = client.stream->read(buffer, sizeof buffer);
        if (read.outcome != IoResult::Outcome::Done) {
            ending.end(read, "client", "read");
            return;
        }
        // Counts every byte read, including those of a request still unfinished.
        received += read.bytes;
        framer.append(buffer, read.bytes);
        for (Frame frame = framer.next(); frame.status != FrameStatus::NeedMore; frame = framer.next()) {
            if (frame.status != FrameStatus::Ready) {
                // Any status other than NeedMore and Ready is an out-of-range size; the log names
                // the bound it broke, either the header size or the configured maximum.
                const bool small = frame.status == FrameStatus::TooSmall;
                client.log.line(client.line()
                                    .text("malformed",
                                          (small ? "size below " : "size above ") +
                                              std::to_string(small ? requestHeaderSize : client.options.maxRequestSize))
                                    .number("size", frame.size)
                                    .text("hex", toHex(frame.bytes)));
                ending.end("malformed request");
                return;
            }
            answer(frame.bytes);
        }
    }
}

// A request that does not match leaves the recorded one expected: a client
// that sends one request more than the recording still meets the rest of it.
void Replay::answer(ByteView request) {
    const Clock::time_point came = Clock::now();
    JsonObject entry = client.line();
    describeRequest(entry, request);
    client.log.line(entry);
    // Once every recorded exchange has been matched, further requests are only logged.
    if (matched == recorded.exchanges.size()) {
        client.log.line(client.line().text("diverged", "beyond the recording").text("came", requestName(request)));
        return;
    }
    const RecordedExchange& expected = recorded.exchanges[matched];
    if (requestType(request) != requestType(expected.request)) {
        client.log.line(client.line()
                            .text("diverged", "another request")
                            .text("expected", requestName(expected.request))
                            .text("came", requestName(request)));
        return;
    }
    // A request of the expected type counts as the match even when its bytes differ; the
    // difference is logged and the recorded answers still go.
    ++matched;
    if (!std::equal(request.begin(), request.end(), expected.request.begin(), expected.request.end())) {
        // at is the offset of the first differing byte, or the shorter length when one request is
        // a prefix of the other.
        const auto at = std::mismatch(request.begin(), request.end(), expected.request.begin(), expected.request.end());
        client.log.line(client.line()
                            .text("differs", requestName(request))
                            .number("at", static_cast<std::uint64_t>(at.first - request.begin()))
                            .text("expected", toHex(expected.request)));
    }
    // Delays count from the request's arrival, as they counted from the request's line in the
    // recording.
    schedule(expected.answers, came);
}

void Replay::schedule(const std::vector<Burst>& bursts, Clock::time_point from) {
    if (bursts.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        due.add(bursts, from);
    }
    // Signalled after the lock is released; the writer then looks at the schedule again and
    // recomputes its wait.
    SetEvent(scheduled.get());
}

// Bursts go in the order they were scheduled, each when it is due or as soon
// as the one before it has gone: a later request's answers never overtake an
// earlier one's, as they could not in the recording.
void Replay::writeWhenDue() {
    for (std::uint64_t writes = 1;;) {
        BurstSchedule::Next next;
        {
            std::lock_guard<std::mutex> guard(mutex);
            next = due.next(Clock::now());
        }
        const Burst* burst = next.burst;
        if (!burst) {
            const HANDLE objects[] = {scheduled.get(), ending.event()};
            // Only the ending event ends the loop; a new burst or the timeout sends the writer
            // back to look at the schedule.
            if (WaitForMultipleObjects(2, objects, FALSE, next.waitMilliseconds) == WAIT_OBJECT_0 + 1) {
                return;
            }
            continue;
        }
        std::vector<JsonObject> entries;
        Bytes bytes;
        for (const Bytes& message : burst->messages) {
            // Writes are numbered from 1 in the log, so this replay's own log, read as a
            // recording, groups these messages into one burst again.
            JsonObject entry = client.line().text("sent", messageName(message)).number("write", writes);
            describeMessage(entry, message);
            entries.push_back(entry);
            bytes.insert(bytes.end(), message.begin(), message.end());
        }
        ++writes;
        // Logged before the write, so the lines appear even when the write fails.
        client.log.lines(entries);
        const IoResult written = client.stream->write(bytes.data(), static_cast<DWORD>(bytes.size()));
        if (written.outcome != IoResult::Outcome::Done) {
            ending.end(written, "client", "write");
            return;
        }
    }
}
