// The client's requests as the stand-in reads them: by offset, on its own
// terms, so that a mistake in the client's layouts cannot hide behind the same
// mistake here.
#pragma once

#include "hex.h"
#include "json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace request_type {
constexpr std::uint32_t open = 0xF0000001;
constexpr std::uint32_t subscribe = 0xF0000017;
constexpr std::uint32_t flightLoad = 0xF000003D;
constexpr std::uint32_t flightPlanLoad = 0xF000003F;
constexpr std::uint32_t text = 0xF0000040;
}  // namespace request_type

// The type of a whole request (at least its 16 header bytes).
std::uint32_t requestType(const Bytes& request);

// "open", "subscribe", "text", "flight load", "flight plan load", or the
// type as "0x" and eight hexadecimal digits.
std::string requestName(const Bytes& request);

// The client event id of a subscription, when the request is long enough to
// carry one.
std::optional<std::uint32_t> subscribedEventId(const Bytes& request);

// Adds to a log line the request's name ("open", "subscribe", "text",
// "flight load", "flight plan load", or its type number), the header fields,
// every field of its layout that lies wholly inside the request, and the raw
// bytes in hex.
void describeRequest(JsonObject& line, const Bytes& request);
