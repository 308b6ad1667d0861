// The requests a client sends, as they go on the wire: fixed little-endian
// layouts, each starting with a RequestHeader. The writers fill a block that
// is already zero-filled, so every field they leave alone is zero on the
// wire. Free of Windows headers: tested on any platform.
#pragma once

#include "results.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

static_assert(std::endian::native == std::endian::little, "the wire is little-endian");

enum class RequestType : std::uint32_t {
    Open = 0xF0000001,
    SubscribeToSystemEvent = 0xF0000017,
    FlightLoad = 0xF000003D,
    FlightPlanLoad = 0xF000003F,
    Text = 0xF0000040,
};

constexpr std::uint32_t requestVersion = 11;

struct RequestHeader {
    std::uint32_t size;     // whole request, header included
    std::uint32_t version;  // requestVersion
    std::uint32_t type;     // a RequestType
    std::uint32_t sendId;   // 1, 2, ... per connection; never 0
};
static_assert(sizeof(RequestHeader) == 16);
static_assert(offsetof(RequestHeader, sendId) == 12);

struct OpenRequest {
    RequestHeader header;
    char applicationName[256];
    std::uint32_t reserved;
    std::uint32_t protocolTag;
    std::uint32_t clientVersion[4];
};
static_assert(sizeof(OpenRequest) == 296);
static_assert(offsetof(OpenRequest, applicationName) == 16);
static_assert(offsetof(OpenRequest, reserved) == 272);
static_assert(offsetof(OpenRequest, protocolTag) == 276);
static_assert(offsetof(OpenRequest, clientVersion) == 280);

struct SubscribeToSystemEventRequest {
    RequestHeader header;
    std::uint32_t eventId;
    char eventName[256];
};
static_assert(sizeof(SubscribeToSystemEventRequest) == 276);
static_assert(offsetof(SubscribeToSystemEventRequest, eventName) == 20);

// The flight plan load has the same layout under its own type.
struct FlightLoadRequest {
    RequestHeader header;
    char path[260];
};
static_assert(sizeof(FlightLoadRequest) == 276);
static_assert(offsetof(FlightLoadRequest, path) == 16);

struct TextRequest {
    RequestHeader header;
    std::uint32_t textType;
    float seconds;
    std::uint32_t eventId;
    std::uint32_t length;  // n, the bytes of text that follow
};
static_assert(sizeof(TextRequest) == 32);
static_assert(offsetof(TextRequest, length) == 28);
static_assert(sizeof(float) == 4);

// The request's name, as a trace shows it.
const char* requestName(RequestType type);

// The writers take blocks at any byte position: they never assume alignment.

void writeRequestHeader(std::uint8_t* block, RequestType type, std::uint32_t size);
void writeSendId(std::uint8_t* block, std::uint32_t sendId);

// The name is cut to fit and Outcome::TextTooLong returned when it has 256
// or more bytes.
Outcome writeOpenRequest(std::uint8_t* block, const char* applicationName);

// A null name leaves the field empty; one of 256 or more bytes gives
// Outcome::TextTooLong.
Outcome writeSubscribeToSystemEvent(std::uint8_t* block, std::uint32_t eventId, const char* eventName);

// For both load requests. A null path leaves the field empty; one of 260 or
// more bytes gives Outcome::TextTooLong.
Outcome writeFlightLoad(std::uint8_t* block, const char* path);

// The size of a text request with n bytes of text; none when it does not fit
// 32 bits.
std::optional<std::uint32_t> textRequestSize(std::uint32_t n);

void writeText(std::uint8_t* block, std::uint32_t textType, float seconds, std::uint32_t eventId, std::uint32_t n,
               const void* text);
