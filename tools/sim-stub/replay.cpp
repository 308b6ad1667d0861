#include "replay.h"

#include "framer.h"
#include "messages.h"
#include "requests.h"

#include <algorithm>
#include <thread>

Replay::Replay(unsigned number, const char* endpoint, std::unique_ptr<Stream> stream,
               const RecordedConnection& recorded, const Options& options, Log& log)
    : number_(number),
      endpoint_(endpoint),
      stream_(std::move(stream)),
      recorded_(recorded),
      options_(options),
      log_(log),
      scheduled_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

JsonObject Replay::line() const {
    return JsonObject().number("connection", number_);
}

void Replay::run() {
    log_.line(line().text("opened", endpoint_));
    // The stand-in's stop ends the reading thread's read, and its end the
    // writing thread's waits.
    stream_->endOn(ending_.event());
    schedule(recorded_.opening, Clock::now());
    std::thread writer([this] { writeWhenDue(); });
    readRequests();
    writer.join();
    JsonObject closed = line().text("closed", ending_.reason()).number("received", received_);
    if (ending_.error()) {
        closed.number("error", ending_.error());
    }
    log_.line(closed);
    stream_.reset();
}

void Replay::readRequests() {
    RequestFramer framer(options_.maxRequestSize);
    std::uint8_t buffer[4096];
    for (;;) {
        const IoResult read = stream_->read(buffer, sizeof buffer);
        if (read.outcome != IoResult::Outcome::Done) {
            ending_.end(read, "client", "read");
            return;
        }
        received_ += read.bytes;
        framer.append(buffer, read.bytes);
        for (Frame frame = framer.next(); frame.status != FrameStatus::NeedMore; frame = framer.next()) {
            if (frame.status != FrameStatus::Ready) {
                const bool small = frame.status == FrameStatus::TooSmall;
                log_.line(
                    line()
                        .text("malformed", (small ? "size below " : "size above ") +
                                               std::to_string(small ? requestHeaderSize : options_.maxRequestSize))
                        .number("size", frame.size)
                        .text("hex", toHex(frame.bytes)));
                ending_.end("malformed request");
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
    JsonObject entry = line();
    describeRequest(entry, request);
    log_.line(entry);
    if (next_ == recorded_.exchanges.size()) {
        log_.line(line().text("diverged", "beyond the recording").text("came", requestName(request)));
        return;
    }
    const RecordedExchange& expected = recorded_.exchanges[next_];
    if (requestType(request) != requestType(expected.request)) {
        log_.line(line()
                      .text("diverged", "another request")
                      .text("expected", requestName(expected.request))
                      .text("came", requestName(request)));
        return;
    }
    ++next_;
    if (!std::equal(request.begin(), request.end(), expected.request.begin(), expected.request.end())) {
        const auto at = std::mismatch(request.begin(), request.end(), expected.request.begin(), expected.request.end());
        log_.line(line()
                      .text("differs", requestName(request))
                      .number("at", static_cast<std::uint64_t>(at.first - request.begin()))
                      .text("expected", toHex(expected.request)));
    }
    schedule(expected.answers, came);
}

void Replay::schedule(const std::vector<Burst>& bursts, Clock::time_point from) {
    if (bursts.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        due_.add(bursts, from);
    }
    SetEvent(scheduled_.get());
}

// Bursts go in the order they were scheduled, each when it is due or as soon
// as the one before it has gone: a later request's answers never overtake an
// earlier one's, as they could not in the recording.
void Replay::writeWhenDue() {
    for (std::uint64_t writes = 1;;) {
        BurstSchedule::Next next;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            next = due_.next(Clock::now());
        }
        const Burst* burst = next.burst;
        if (!burst) {
            const HANDLE objects[] = {scheduled_.get(), ending_.event()};
            if (WaitForMultipleObjects(2, objects, FALSE, next.waitMilliseconds) == WAIT_OBJECT_0 + 1) {
                return;
            }
            continue;
        }
        std::vector<JsonObject> entries;
        Bytes bytes;
        for (const Bytes& message : burst->messages) {
            JsonObject entry = line().text("sent", messageName(message)).number("write", writes);
            describeMessage(entry, message);
            entries.push_back(entry);
            bytes.insert(bytes.end(), message.begin(), message.end());
        }
        ++writes;
        log_.lines(entries);
        const IoResult written = stream_->write(bytes.data(), static_cast<DWORD>(bytes.size()));
        if (written.outcome != IoResult::Outcome::Done) {
            ending_.end(written, "client", "write");
            return;
        }
    }
}
