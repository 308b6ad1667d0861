#include "session.h"

#include "framer.h"
#include "messages.h"
#include "requests.h"
#include "wire.h"

#include <algorithm>

namespace {

// Waits, unless the stand-in stops first; false on the stop.
bool pause(HANDLE stopping, DWORD milliseconds) {
    // A wait of zero returns at once without touching the event. Otherwise only WAIT_TIMEOUT,
    // meaning the full time passed with stopping unset, counts as waited; a stop or a failed wait
    // both count as stopped.
    return milliseconds == 0 || WaitForSingleObject(stopping, milliseconds) == WAIT_TIMEOUT;
}

}  // namespace

// Logs the connection's last line with the reason and the bytes received, adding error only when
// it is nonzero. It always returns End, so callers can return its result directly.
Session::Next Session::closed(const char* reason, DWORD error) {
    JsonObject entry = client.line().text("closed", reason).number("received", received);
    if (error) {
        entry.number("error", error);
    }
    client.log.line(entry);
    return Next::End;
}

// Maps a read or write outcome to Next. Any outcome other than Done logs the matching close reason
// and ends the session; the failure text and error code are used only for Failed.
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
    client.log.line(client.line().text("opened", client.endpoint));
    // With stopReading the client is never read: the connection stays open, unanswered, until the
    // stop.
    if (client.options.stopReading) {
        WaitForSingleObject(client.stopping, INFINITE);
        closed("stopped");
        return;
    }
    RequestFramer framer(client.options.maxRequestSize);
    std::uint8_t buffer[4096];
    for (;;) {
        // Checked before each read, so with closeAfterBytes of 0 the session closes before reading
        // anything.
        if (client.options.closeAfterBytes && received >= *client.options.closeAfterBytes) {
            closed("close after bytes");
            return;
        }
        DWORD wanted = sizeof buffer;
        // Caps the read so that received never passes the limit. For example, a limit of 10000
        // with 9000 received asks for at most 1000 bytes, and the check above then closes.
        if (client.options.closeAfterBytes) {
            wanted = static_cast<DWORD>(std::min<std::uint64_t>(wanted, *client.options.closeAfterBytes - received));
        }
        const IoResult result = client.stream->read(buffer, wanted);
        if (ended(result, "read failed") == Next::End) {
            return;
        }
        received += result.bytes;
        framer.append(buffer, result.bytes);
        // One read may complete several requests, or only part of one. All ready frames are
        // handled before the next read, and NeedMore leaves the rest buffered in the framer.
        for (Frame frame = framer.next(); frame.status != FrameStatus::NeedMore; frame = framer.next()) {
            // Any status other than Ready or NeedMore is a size fault. TooSmall names
            // requestHeaderSize as the bound and anything else names maxRequestSize; the frame is
            // logged in hex before the close.
            if (frame.status != FrameStatus::Ready) {
                std::string why = frame.status == FrameStatus::TooSmall ? "size below " : "size above ";
                why += std::to_string(frame.status == FrameStatus::TooSmall ? requestHeaderSize
                                                                            : client.options.maxRequestSize);
                client.log.line(
                    client.line().text("malformed", why).number("size", frame.size).text("hex", toHex(frame.bytes)));
                closed("malformed request");
                return;
            }
            if (handle(frame.bytes) == Next::End) {
                return;
            }
        }
    }
}

// Every request is logged first. Only open and subscribe requests get answers; the others are read
// and left unanswered.
Session::Next Session::handle(ByteView request) {
    JsonObject entry = client.line();
    describeRequest(entry, request);
    client.log.line(entry);
    switch (requestType(request)) {
    case openRequestType:
        if (send(answerToOpen(client.options)) == Next::End) {
            return Next::End;
        }
        // After the open answer the session floods if floodCount is set. closeAfterOpenReply then
        // closes only if both earlier steps continued.
        if (client.options.floodCount > 0 && flood() == Next::End) {
            return Next::End;
        }
        return client.options.closeAfterOpenReply ? closed("close after open reply") : Next::Continue;
    case subscribeRequestType:
        // A subscribe request whose event id cannot be taken is logged but gets no answer.
        if (const auto eventId = subscribedEventId(request)) {
            if (send(answerToSubscription(client.options, *eventId)) == Next::End) {
                return Next::End;
            }
            // The follow-up event goes out followUpMilliseconds after the answer has been written;
            // a stop during that wait closes the session.
            if (client.options.followUpMilliseconds) {
                if (!pause(client.stopping, *client.options.followUpMilliseconds)) {
                    return closed("stopped");
                }
                return send({{"follow-up event", eventMessage(*eventId, client.options.followUpData)}});
            }
            return Next::Continue;
        }
        return Next::Continue;
    default: return Next::Continue;
    }
}

// An empty list writes nothing and skips the delay. Otherwise the delay comes once, before the
// first item, not before each item.
Session::Next Session::send(const std::vector<Outgoing>& items) {
    if (items.empty()) {
        return Next::Continue;
    }
    if (!pause(client.stopping, client.options.delayMilliseconds)) {
        return closed("stopped");
    }
    for (const Outgoing& item : items) {
        // A chunkSize of 0 sends each item in one write. For example, 10 bytes with chunkSize 4 go
        // out as 4, 4 and 2, with a pause of chunkPauseMilliseconds before the second and the
        // third.
        const std::size_t chunk = client.options.chunkSize ? client.options.chunkSize : item.bytes.size();
        for (std::size_t offset = 0; offset < item.bytes.size(); offset += chunk) {
            if (offset > 0 && !pause(client.stopping, client.options.chunkPauseMilliseconds)) {
                return closed("stopped");
            }
            const DWORD length = static_cast<DWORD>(std::min(chunk, item.bytes.size() - offset));
            if (ended(client.stream->write(item.bytes.data() + offset, length), "write failed") == Next::End) {
                return Next::End;
            }
        }
        // An item is logged only after all its chunks have been written.
        client.log.line(client.line().text("sent", item.label).text("hex", toHex(item.bytes)));
    }
    return Next::Continue;
}

// Writes the messages in batches of about 64 KiB, each write as large as the
// client's reads allow, so that the client, not the stand-in, sets the pace.
Session::Next Session::flood() {
    // Each message is size bytes long: its length at offset 0, messageVersion at 4 when size is at
    // least 12, and a 1-based sequence number at 12 when size is at least 16; the rest is zero.
    const std::uint32_t size = client.options.floodSize;
    // For example, a size of 1000 gives 65 messages per batch. Sizes above 65536 still send one
    // message per batch.
    const std::uint32_t perBatch = std::max<std::uint32_t>(1, 65536 / size);
    Bytes batch;
    std::uint32_t sent = 0;
    while (sent < client.options.floodCount) {
        // The last batch holds only what is left: a floodCount of 100 at 65 per batch gives
        // batches of 65 and then 35.
        const std::uint32_t n = std::min(perBatch, client.options.floodCount - sent);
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
        if (ended(client.stream->write(batch.data(), static_cast<DWORD>(batch.size())), "write failed") == Next::End) {
            return Next::End;
        }
        sent += n;
    }
    client.log.line(client.line().text("sent", "flood").number("messages", sent).number("size", size));
    return Next::Continue;
}
