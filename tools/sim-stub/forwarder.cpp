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

void Forwarder::logClosed(const std::string& reason, DWORD error) {
    JsonObject entry =
        client.line().text("closed", reason).number("received", received).number("fromSimulator", fromSimulator);
    if (error) {
        entry.number("error", error);
    }
    client.log.line(entry);
}

void Forwarder::run() {
    client.log.line(client.line().text("opened", client.endpoint));
    auto connected = connectUpstream(*client.options.forwardTo, client.stopping);
    if (!connected) {
        const Failure& failure = connected.failure();
        logClosed(WaitForSingleObject(client.stopping, 0) == WAIT_OBJECT_0 ? "stopped" : failure.message,
                  failure.error);
        return;
    }
    simulator = std::move(*connected);
    client.log.line(client.line().text("upstream", client.options.forwardTo->text));
    client.stream->endOn(ending.event());
    simulator->endOn(ending.event());
    std::thread toClient([this] { pump(Side::Simulator); });
    pump(Side::Client);
    toClient.join();
    logClosed(ending.reason(), ending.error());
    // The streams close as the forwarder goes: the client's end first, so
    // that it sees the end as soon as the log says so.
    client.stream.reset();
    simulator.reset();
}

// Logs each whole request or message before passing on the read that
// completed it, so that whatever the other side does in answer is logged
// after it; the messages of one read are logged together.
void Forwarder::pump(Side from) {
    const bool fromClient = from == Side::Client;
    Stream& source = fromClient ? *client.stream : *simulator;
    Stream& sink = fromClient ? *simulator : *client.stream;
    std::atomic<std::uint64_t>& count = fromClient ? received : fromSimulator;
    RequestFramer framer = fromClient ? RequestFramer(client.options.maxRequestSize)
                                      : RequestFramer(largestMessageSize, smallestMessageSize);
    std::vector<std::uint8_t> buffer(readSize);
    for (std::uint64_t reads = 1;; ++reads) {
        const IoResult read = source.read(buffer.data(), readSize);
        if (read.outcome != IoResult::Outcome::Done) {
            ending.end(read, sideName(fromClient), "read");
            return;
        }
        count += read.bytes;
        framer.append(buffer.data(), read.bytes);
        std::vector<JsonObject> framed;
        for (Frame frame = framer.next(); frame.status != FrameStatus::NeedMore; frame = framer.next()) {
            if (frame.status != FrameStatus::Ready) {
                const bool small = frame.status == FrameStatus::TooSmall;
                const std::uint32_t bound = small ? (fromClient ? requestHeaderSize : smallestMessageSize)
                                                  : (fromClient ? client.options.maxRequestSize : largestMessageSize);
                client.log.lines(framed);
                client.log.line(client.line()
                                    .text("malformed", (small ? "size below " : "size above ") + std::to_string(bound))
                                    .text("from", sideName(fromClient))
                                    .number("size", frame.size)
                                    .text("hex", toHex(frame.bytes)));
                ending.end(fromClient ? "malformed request" : "malformed message");
                return;
            }
            framed.push_back(describe(from, frame.bytes, reads));
        }
        client.log.lines(framed);
        const IoResult written = sink.write(buffer.data(), read.bytes);
        if (written.outcome != IoResult::Outcome::Done) {
            ending.end(written, sideName(!fromClient), "write");
            return;
        }
    }
}

JsonObject Forwarder::describe(Side from, ByteView frame, std::uint64_t read) const {
    JsonObject entry = client.line();
    if (from == Side::Client) {
        describeRequest(entry, frame);
    } else {
        entry.text("sent", messageName(frame)).number("read", read);
        describeMessage(entry, frame);
    }
    return entry;
}
