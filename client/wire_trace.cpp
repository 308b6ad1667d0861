/*
 * Writes the trace's lines for traffic on the wire. MessageTrace::message gives each of a
 * connection's first inFull messages a line through traceMessage and folds every later one into a
 * count and a byte total. tellCounted reports that total every summaryEvery messages, and
 * summarize reports what is left at the close. All of this runs under the trace's own lock and
 * only while tracing is on. traceRequest gives each request one line, read from its header.
 */
#include "wire_trace.h"

#include "simconnect.h"
#include "trace.h"

#include <cstring>

namespace {

// A line for a message that arrived from `source`; the trace is on.
void traceMessage(const char* source, const std::uint8_t* bytes, std::uint32_t length) {
    // A null or too-short buffer gets a line of its own, so no header is read past its end.
    if (!bytes || length < sizeof(MessageHeader)) {
        trace("message %s: %u bytes, shorter than a header", source, length);
        return;
    }
    MessageHeader header;
    // Copied out rather than cast, since the bytes need not be aligned for the header.
    std::memcpy(&header, bytes, sizeof header);
    if (header.id == static_cast<std::uint32_t>(MessageId::Event) && length >= sizeof(EventMessage)) {
        EventMessage event;
        std::memcpy(&event, bytes, sizeof event);
        trace("message %s: id 4 (Event), %u bytes, event id %u, data %u", source, length, event.eventId,
              event.eventData);
    } else {
        trace("message %s: id %u, %u bytes", source, header.id, length);
    }
}

}  // namespace

void MessageTrace::message(const char* source, const std::uint8_t* bytes, std::uint32_t length) {
    if (!tracing()) {
        return;
    }
    const CriticalSectionGuard guard(lock);
    // seen counts every message, traced or not: with inFull at 64, seen values 0 through 63 get
    // lines, and the 65th message is the first one counted.
    if (seen++ < inFull) {
        traceMessage(source, bytes, length);
        return;
    }
    ++counted;
    countedBytes += length;
    // counted goes back to zero in tellCounted, so each later run of 4096 counted messages gets
    // one line of its own.
    if (counted == summaryEvery) {
        tellCounted();
    }
}

void MessageTrace::summarize() {
    if (!tracing()) {
        return;
    }
    const CriticalSectionGuard guard(lock);
    // Nothing is written when no message was counted since the last summary.
    if (counted != 0) {
        tellCounted();
    }
}

void MessageTrace::tellCounted() {
    trace("%llu more messages, %llu bytes, not traced one by one", static_cast<unsigned long long>(counted),
          static_cast<unsigned long long>(countedBytes));
    counted = 0;
    countedBytes = 0;
}

void traceRequest(RequestType type, const std::uint8_t* block) {
    if (tracing()) {
        RequestHeader header;
        // block must hold at least a whole RequestHeader.
        std::memcpy(&header, block, sizeof header);
        trace("request %s: %u bytes, send id %u", requestName(type), header.size, header.sendId);
    }
}
