// The client's requests as the stand-in reads them: by offset, on its own
// terms, so that a mistake in the client's layouts cannot hide behind the same
// mistake here.
#pragma once

#include "failure.h"
#include "hex.h"
#include "json.h"

#include <cstdint>
#include <string>

constexpr std::uint32_t openRequestType = 0xF0000001;
constexpr std::uint32_t subscribeRequestType = 0xF0000017;
constexpr std::uint32_t flightLoadRequestType = 0xF000003D;
constexpr std::uint32_t flightPlanLoadRequestType = 0xF000003F;
constexpr std::uint32_t textRequestType = 0xF0000040;

// The decoders below take whole requests, as the framer hands them out: at
// least the 16 bytes of the header. Fields of a body are read only where the
// request holds them whole.

// The type of a whole request.
std::uint32_t requestType(ByteView request);

// "open", "subscribe", "text", "flight load", "flight plan load", or the
// type as "0x" and eight hexadecimal digits.
std::string requestName(ByteView request);

// The client event id of a subscription; a failure when the request is too
// short to carry one.
Result<std::uint32_t> subscribedEventId(ByteView request);

// Adds to a log line the request's name ("open", "subscribe", "text",
// "flight load", "flight plan load", or its type number), the header fields,
// every field of its layout that lies wholly inside the request, and the raw
// bytes in hex.
void describeRequest(JsonObject& line, ByteView request);
