/*
 * Fills request blocks in place, field by field, at the offsets the layouts in requests.h give.
 * Every value goes through put, a byte copy, so a block needs no alignment, and text fields go
 * through boundedCopy, which reports a value too long for its field. The header and the send id
 * have separate writers, so the body writers touch only their own fields. textRequestSize sizes a
 * text request before its block is reserved, and writeText then places the n bytes of text right
 * after the fixed 32-byte part.
 */
#include "requests.h"

#include "bounded_text.h"

#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t protocolTag = 0x50334400;  // the bytes 00 44 33 50
constexpr std::uint32_t clientVersion[4] = {1, 4, 0, 0};

// Copies exactly sizeof value bytes, so for an array such as clientVersion all 16 bytes go at
// once.
template <typename T>
void put(std::uint8_t* block, std::size_t offset, const T& value) {
    std::memcpy(block + offset, &value, sizeof value);
}

char* textField(std::uint8_t* block, std::size_t offset) {
    return reinterpret_cast<char*>(block + offset);
}

// A null text skips the copy, and the zero-filled field stays an empty string.
Outcome putText(std::uint8_t* block, std::size_t offset, std::size_t size, const char* text) {
    return text ? boundedCopy(textField(block, offset), size, text) : Outcome::Success;
}

}  // namespace

const char* requestName(RequestType type) {
    switch (type) {
    case RequestType::Open: return "Open";
    case RequestType::SubscribeToSystemEvent: return "SubscribeToSystemEvent";
    case RequestType::FlightLoad: return "FlightLoad";
    case RequestType::FlightPlanLoad: return "FlightPlanLoad";
    case RequestType::Text: return "Text";
    }
    // Reached only by a value outside the enum.
    return "unknown";
}

void writeRequestHeader(std::uint8_t* block, RequestType type, std::uint32_t size) {
    put(block, offsetof(RequestHeader, size), size);
    put(block, offsetof(RequestHeader, version), requestVersion);
    put(block, offsetof(RequestHeader, type), static_cast<std::uint32_t>(type));
}

void writeSendId(std::uint8_t* block, std::uint32_t sendId) {
    put(block, offsetof(RequestHeader, sendId), sendId);
}

Outcome writeOpenRequest(std::uint8_t* block, const char* applicationName) {
    const Outcome result = boundedCopy(textField(block, offsetof(OpenRequest, applicationName)),
                                       sizeof OpenRequest::applicationName, applicationName);
    // A name that does not fit returns here, before the tag and version fields are written.
    if (result != Outcome::Success) {
        return result;
    }
    put(block, offsetof(OpenRequest, reserved), std::uint32_t{0});
    put(block, offsetof(OpenRequest, protocolTag), protocolTag);
    put(block, offsetof(OpenRequest, clientVersion), clientVersion);
    return Outcome::Success;
}

Outcome writeSubscribeToSystemEvent(std::uint8_t* block, std::uint32_t eventId, const char* eventName) {
    put(block, offsetof(SubscribeToSystemEventRequest, eventId), eventId);
    return putText(block, offsetof(SubscribeToSystemEventRequest, eventName),
                   sizeof SubscribeToSystemEventRequest::eventName, eventName);
}

Outcome writeFlightLoad(std::uint8_t* block, const char* path) {
    return putText(block, offsetof(FlightLoadRequest, path), sizeof FlightLoadRequest::path, path);
}

std::optional<std::uint32_t> textRequestSize(std::uint32_t n) {
    // With a 32-byte fixed part, n = 4294967263 gives exactly 4294967295; one byte more gives
    // none.
    if (n > std::numeric_limits<std::uint32_t>::max() - sizeof(TextRequest)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(sizeof(TextRequest) + n);
}

void writeText(std::uint8_t* block, std::uint32_t textType, float seconds, std::uint32_t eventId, std::uint32_t n,
               const void* text) {
    put(block, offsetof(TextRequest, textType), textType);
    put(block, offsetof(TextRequest, seconds), seconds);
    put(block, offsetof(TextRequest, eventId), eventId);
    put(block, offsetof(TextRequest, length), n);
    // With n at 0 the text pointer is never read, so it may be null.
    if (n > 0) {
        std::memcpy(block + sizeof(TextRequest), text, n);
    }
}
