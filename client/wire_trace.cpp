#include "wire_trace.h"

#include "simconnect.h"
#include "trace.h"

#include <cstring>

void traceMessage(const char* source, const std::uint8_t* bytes, std::uint32_t length) {
    if (!tracing()) {
        return;
    }
    if (!bytes || length < sizeof(MessageHeader)) {
        trace("message %s: %u bytes, shorter than a header", source, length);
        return;
    }
    MessageHeader header;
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

void traceRequest(RequestType type, const std::uint8_t* block) {
    if (tracing()) {
        RequestHeader header;
        std::memcpy(&header, block, sizeof header);
        trace("request %s: %u bytes, send id %u", requestName(type), header.size, header.sendId);
    }
}
