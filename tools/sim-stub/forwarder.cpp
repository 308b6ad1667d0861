#include "forwarder.h"

#include "framer.h"
#include "messages.h"
#include "requests.h"
#include "upstream.h"

#include <thread>
#include <vector>

namespace {

// The largest message the log takes whole: no client's receive buffer grows
// beyond it.
constexpr std::uint32_t largestMessageSize = 0x100000;

// As much as one read of either side takes, so that what a side wrote in one
// go goes on in one go.
constexpr DWORD readSize = 65536;

const char* sideName(bool client) {
    return client ? "client" : "simulator";
}

}  // namespace

Forwarder::Forwarder(unsigned number, const char* endpoint, std::unique_ptr<Stream> client, const Options& options,
                     Log& log, HANDLE stopping)
    : number_(number),
      endpoint_(endpoint),
      client_(std::move(client)),
      options_(options),
      log_(log),
      stopping_(stopping) {}

JsonObject Forwarder::line() const {
    return JsonObject().number("connection", number_);
}

void Forwarder::logClosed(const std::string& reason, DWORD error) {
    JsonObject entry =
        line().text("closed", reason).number("received", received_).number("fromSimulator", fromSimulator_);
    if (error) {
        entry.number("error", error);
    }
    log_.line(entry);
}

void Forwarder::run() {
    log_.line(line().text("opened", endpoint_));
    auto simulator = connectUpstream(*options_.forwardTo, stopping_);
    if (!simulator) {
        const Failure& failure = simulator.failure();
        logClosed(WaitForSingleObject(stopping_, 0) == WAIT_OBJECT_0 ? "stopped" : failure.message, failure.error);
        return;
    }
    simulator_ = std::move(*simulator);
    log_.line(line().text("upstream", options_.forwardTo->text));
    client_->endOn(ending_.event());
    simulator_->endOn(ending_.event());
    std::thread toClient([this] { pump(Side::Simulator); });
    pump(Side::Client);
    toClient.join();
    logClosed(ending_.reason(), ending_.error());
    // The streams close as the forwarder goes: the client's end first, so
    // that it sees the end as soon as the log says so.
    client_.reset();
    simulator_.reset();
}

// Logs each whole request or message before passing on the read that
// completed it, so that whatever the other side does in answer is logged
// after it; the messages of one read are logged together.
void Forwarder::pump(Side from) {
    const bool fromClient = from == Side::Client;
    Stream& source = fromClient ? *client_ : *simulator_;
    Stream& sink = fromClient ? *simulator_ : *client_;
    std::atomic<std::uint64_t>& count = fromClient ? received_ : fromSimulator_;
    RequestFramer framer =
        fromClient ? RequestFramer(options_.maxRequestSize) : RequestFramer(largestMessageSize, smallestMessageSize);
    std::vector<std::uint8_t> buffer(readSize);
    for (std::uint64_t reads = 1;; ++reads) {
        const IoResult read = source.read(buffer.data(), readSize);
        if (read.outcome != IoResult::Outcome::Done) {
            ending_.end(read, sideName(fromClient), "read");
            return;
        }
        count += read.bytes;
        framer.append(buffer.data(), read.bytes);
        std::vector<JsonObject> framed;
        for (Frame frame = framer.next(); frame.status != FrameStatus::NeedMore; frame = framer.next()) {
            if (frame.status != FrameStatus::Ready) {
                const bool small = frame.status == FrameStatus::TooSmall;
                const std::uint32_t bound = small ? (fromClient ? requestHeaderSize : smallestMessageSize)
                                                  : (fromClient ? options_.maxRequestSize : largestMessageSize);
                log_.lines(framed);
                log_.line(line()
                              .text("malformed", (small ? "size below " : "size above ") + std::to_string(bound))
                              .text("from", sideName(fromClient))
                              .number("size", frame.size)
                              .text("hex", toHex(frame.bytes)));
                ending_.end(fromClient ? "malformed request" : "malformed message");
                return;
            }
            framed.push_back(describe(from, frame.bytes, reads));
        }
        log_.lines(framed);
        const IoResult written = sink.write(buffer.data(), read.bytes);
        if (written.outcome != IoResult::Outcome::Done) {
            ending_.end(written, sideName(!fromClient), "write");
            return;
        }
    }
}

JsonObject Forwarder::describe(Side from, ByteView frame, std::uint64_t read) const {
    JsonObject entry = line();
    if (from == Side::Client) {
        describeRequest(entry, frame);
    } else {
        entry.text("sent", messageName(frame)).number("read", read);
        describeMessage(entry, frame);
    }
    return entry;
}
