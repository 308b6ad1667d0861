/*
 * Reads requests by fixed byte offsets. requestType and requestName look at the header's type
 * field, and subscribedEventId pulls one field after a length check. describeRequest adds the
 * header fields to a JSON log line, then the body fields for the request's type that fit whole
 * into the request, and last the raw hex. holds is the length test every body decoder goes
 * through.
 */
#include "requests.h"

#include "wire.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// RequestHeader
constexpr std::size_t sizeOffset = 0;
constexpr std::size_t versionOffset = 4;
constexpr std::size_t typeOffset = 8;
constexpr std::size_t sendIdOffset = 12;

// OpenRequest
constexpr std::size_t applicationNameOffset = 16;
// The open layout: a 256-byte name at 16 ends at 272, followed by reserved, the protocol tag and
// four 32-bit version words from 280 to 296.
constexpr std::size_t nameFieldSize = 256;
constexpr std::size_t reservedOffset = 272;
constexpr std::size_t protocolTagOffset = 276;
constexpr std::size_t clientVersionOffset = 280;
constexpr std::size_t openSize = 296;

// SubscribeToSystemEventRequest
constexpr std::size_t subscribeEventIdOffset = 16;
// The event name follows a 4-byte id at 16, so a subscription that holds its whole name needs 276
// bytes.
constexpr std::size_t eventNameOffset = 20;

// FlightLoadRequest and FlightPlanLoadRequest
constexpr std::size_t pathOffset = 16;
// A load request that holds its whole path needs 16 + 260 = 276 bytes.
constexpr std::size_t pathFieldSize = 260;

// TextRequest
constexpr std::size_t textTypeOffset = 16;
constexpr std::size_t secondsOffset = 20;
constexpr std::size_t textEventIdOffset = 24;
constexpr std::size_t lengthOffset = 28;
// The text starts after four 4-byte fields covering bytes 16 to 31.
constexpr std::size_t textOffset = 32;

// True when the request holds width bytes from offset; a width of 0 asks only that the request
// reach offset.
bool holds(ByteView request, std::size_t offset, std::size_t width) {
    return request.size() >= offset + width;
}

// A fixed text field ends at its first zero byte, or at the field's end when
// the client left none.
std::string_view fixedText(ByteView request, std::size_t offset, std::size_t width) {
    const char* start = reinterpret_cast<const char*>(request.data() + offset);
    const void* zero = std::memchr(start, 0, width);
    // Callers check with holds first, so memchr scans only inside the request. "abc" followed by
    // zeros gives "abc", and 256 bytes without a zero give all 256.
    return std::string_view(start, zero ? static_cast<const char*>(zero) - start : width);
}

const char* knownName(std::uint32_t type) {
    switch (type) {
    case openRequestType: return "open";
    case subscribeRequestType: return "subscribe";
    case textRequestType: return "text";
    case flightLoadRequestType: return "flight load";
    case flightPlanLoadRequestType: return "flight plan load";
    default: return nullptr;
    }
}

void describeOpen(JsonObject& line, ByteView request) {
    if (holds(request, applicationNameOffset, nameFieldSize)) {
        line.text("name", fixedText(request, applicationNameOffset, nameFieldSize));
    }
    if (holds(request, reservedOffset, 4)) {
        line.hex32("reserved", readU32(&request[reservedOffset]));
    }
    if (holds(request, protocolTagOffset, 4)) {
        line.hex32("protocolTag", readU32(&request[protocolTagOffset]));
    }
    if (holds(request, clientVersionOffset, openSize - clientVersionOffset)) {
        std::string version;
        for (std::size_t word = 0; word < 4; ++word) {
            if (word > 0) {
                version += '.';
            }
            version += std::to_string(readU32(&request[clientVersionOffset + 4 * word]));
        }
        line.text("clientVersion", version);
    }
}

void describeSubscribe(JsonObject& line, ByteView request) {
    if (holds(request, subscribeEventIdOffset, 4)) {
        line.number("eventId", readU32(&request[subscribeEventIdOffset]));
    }
    if (holds(request, eventNameOffset, nameFieldSize)) {
        line.text("eventName", fixedText(request, eventNameOffset, nameFieldSize));
    }
}

void describeLoad(JsonObject& line, ByteView request) {
    if (holds(request, pathOffset, pathFieldSize)) {
        line.text("path", fixedText(request, pathOffset, pathFieldSize));
    }
}

void describeText(JsonObject& line, ByteView request) {
    // At least 32 bytes covers the four fixed fields read below, so no test per field follows.
    if (!holds(request, textOffset, 0)) {
        return;
    }
    float seconds;
    // The seconds field is copied into a float rather than read through a cast pointer.
    std::memcpy(&seconds, &request[secondsOffset], sizeof seconds);
    line.hex32("textType", readU32(&request[textTypeOffset]))
        .real("seconds", seconds)
        .number("eventId", readU32(&request[textEventIdOffset]))
        .number("length", readU32(&request[lengthOffset]))
        // Every byte after the fields, the terminator the client counted included.
        .text("text", std::string_view(reinterpret_cast<const char*>(request.data() + textOffset),
                                       request.size() - textOffset));
}

}  // namespace

std::uint32_t requestType(ByteView request) {
    // There is no length test here: the caller must pass at least the 12 bytes up to the end of
    // the type field, which a whole request's 16-byte header provides.
    return readU32(&request[typeOffset]);
}

Result<std::uint32_t> subscribedEventId(ByteView request) {
    if (!holds(request, subscribeEventIdOffset, 4)) {
        // A subscription shorter than 20 bytes holds no whole id.
        return Failure{"a subscription of " + std::to_string(request.size()) + " bytes carries no event id"};
    }
    return readU32(&request[subscribeEventIdOffset]);
}

std::string requestName(ByteView request) {
    const std::uint32_t type = requestType(request);
    if (const char* name = knownName(type)) {
        return name;
    }
    // Room for "0x", eight digits and the terminator: type 0x12 gives "0x00000012".
    char number[11];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(type));
    return number;
}

void describeRequest(JsonObject& line, ByteView request) {
    const std::uint32_t type = requestType(request);
    line.text("request", requestName(request));
    // The size logged is the one the request's own first field states.
    line.number("size", readU32(&request[sizeOffset]))
        .number("version", readU32(&request[versionOffset]))
        .hex32("type", type)
        .number("sendId", readU32(&request[sendIdOffset]));
    switch (type) {
    case openRequestType: describeOpen(line, request); break;
    case subscribeRequestType: describeSubscribe(line, request); break;
    case flightLoadRequestType:
    case flightPlanLoadRequestType: describeLoad(line, request); break;
    case textRequestType: describeText(line, request); break;
    // Other types get only the header fields and the hex.
    default: break;
    }
    line.text("hex", toHex(request));
}
