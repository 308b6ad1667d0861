#include "session.h"

#include "framer.h"
#include "messages.h"
#include "requests.h"
#include "wire.h"

#include <algorithm>

namespace {

// Waits, unless the stand-in stops first; false on the stop.
bool pause(HANDLE stopping, DWORD milliseconds) {
    return milliseconds == 0 || WaitForSingleObject(stopping, milliseconds) == WAIT_TIMEOUT;
}

}  // namespace

Session::Session(unsigned number, const char* endpoint, std::unique_ptr<Stream> stream, const Options& options,
                 Log& log, HANDLE stopping)
    : number_(number),
      endpoint_(endpoint),
      stream_(std::move(stream)),
      options_(options),
      log_(log),
      stopping_(stopping) {}

JsonObject Session::line() const {
    return JsonObject().number("connection", number_);
}

Session::Next Session::closed(const char* reason, DWORD error) {
    JsonObject entry = line().text("closed", reason).number("received", received_);
    if (error) {
        entry.number("error", error);
    }
    log_.line(entry);
    return Next::End;
}

Session::Next Session::ended(const IoResult& result, const char* failure) {
    switch (result.outcome) {
    case IoResult::Outcome::PeerClosed: return closed("peer closed");
    case IoResult::Outcome::Stopped: return closed("stopped");
    case IoResult::Outcome::Failed: return closed(failure, result.error);
    case IoResult::Outcome::Done: break;
    }
    return Next::Continue;
}

void Session::run() {
    log_.line(line().text("opened", endpoint_));
    if (options_.stopReading) {
        WaitForSingleObject(stopping_, INFINITE);
        closed("stopped");
        return;
    }
    RequestFramer framer(options_.maxRequestSize);
    std::uint8_t buffer[4096];
    for (;;) {
        if (options_.closeAfterBytes && received_ >= *options_.closeAfterBytes) {
            closed("close after bytes");
            return;
        }
        DWORD wanted = sizeof buffer;
        if (options_.closeAfterBytes) {
            wanted = static_cast<DWORD>(std::min<std::uint64_t>(wanted, *options_.closeAfterBytes - received_));
        }
        const IoResult result = stream_->read(buffer, wanted);
        if (ended(result, "read failed") == Next::End) {
            return;
        }
        received_ += result.bytes;
        framer.append(buffer, result.bytes);
        for (Frame frame = framer.next(); frame.status != FrameStatus::NeedMore; frame = framer.next()) {
            if (frame.status != FrameStatus::Ready) {
                std::string why = frame.status == FrameStatus::TooSmall ? "size below " : "size above ";
                why +=
                    std::to_string(frame.status == FrameStatus::TooSmall ? requestHeaderSize : options_.maxRequestSize);
                log_.line(line().text("malformed", why).number("size", frame.size).text("hex", toHex(frame.bytes)));
                closed("malformed request");
                return;
            }
            if (handle(frame.bytes) == Next::End) {
                return;
            }
        }
    }
}

Session::Next Session::handle(ByteView request) {
    JsonObject entry = line();
    describeRequest(entry, request);
    log_.line(entry);
    switch (requestType(request)) {
    case openRequestType:
        if (send(answerToOpen(options_)) == Next::End) {
            return Next::End;
        }
        if (options_.floodCount > 0 && flood() == Next::End) {
            return Next::End;
        }
        return options_.closeAfterOpenReply ? closed("close after open reply") : Next::Continue;
    case subscribeRequestType:
        if (const auto eventId = subscribedEventId(request)) {
            if (send(answerToSubscription(options_, *eventId)) == Next::End) {
                return Next::End;
            }
            if (options_.followUpMilliseconds) {
                if (!pause(stopping_, *options_.followUpMilliseconds)) {
                    return closed("stopped");
                }
                return send({{"follow-up event", eventMessage(*eventId, options_.followUpData)}});
            }
            return Next::Continue;
        }
        return Next::Continue;
    default: return Next::Continue;
    }
}

Session::Next Session::send(const std::vector<Outgoing>& items) {
    if (items.empty()) {
        return Next::Continue;
    }
    if (!pause(stopping_, options_.delayMilliseconds)) {
        return closed("stopped");
    }
    for (const Outgoing& item : items) {
        const std::size_t chunk = options_.chunkSize ? options_.chunkSize : item.bytes.size();
        for (std::size_t offset = 0; offset < item.bytes.size(); offset += chunk) {
            if (offset > 0 && !pause(stopping_, options_.chunkPauseMilliseconds)) {
                return closed("stopped");
            }
            const DWORD length = static_cast<DWORD>(std::min(chunk, item.bytes.size() - offset));
            if (ended(stream_->write(item.bytes.data() + offset, length), "write failed") == Next::End) {
                return Next::End;
            }
        }
        log_.line(line().text("sent", item.label).text("hex", toHex(item.bytes)));
    }
    return Next::Continue;
}

// Writes the messages in batches of about 64 KiB, each write as large as the
// client's reads allow, so that the client, not the stand-in, sets the pace.
Session::Next Session::flood() {
    const std::uint32_t size = options_.floodSize;
    const std::uint32_t perBatch = std::max<std::uint32_t>(1, 65536 / size);
    Bytes batch;
    std::uint32_t sent = 0;
    while (sent < options_.floodCount) {
        const std::uint32_t n = std::min(perBatch, options_.floodCount - sent);
        batch.assign(static_cast<std::size_t>(n) * size, 0);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint8_t* at = batch.data() + static_cast<std::size_t>(i) * size;
            writeU32(at, size);
            if (size >= 12) {
                writeU32(at + 4, messageVersion);
            }
            if (size >= 16) {
                writeU32(at + 12, sent + i + 1);
            }
        }
        if (ended(stream_->write(batch.data(), static_cast<DWORD>(batch.size())), "write failed") == Next::End) {
            return Next::End;
        }
        sent += n;
    }
    log_.line(line().text("sent", "flood").number("messages", sent).number("size", size));
    return Next::Continue;
}
