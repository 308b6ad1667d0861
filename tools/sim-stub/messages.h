// The messages the stand-in writes, byte for byte. Each begins with its
// MessageHeader: the whole size, a version and the message id, 32 bits each,
// little-endian; the size also frames the stream for the client.
#pragma once

#include "hex.h"

#include <cstdint>

namespace message_id {
constexpr std::uint32_t openReply = 2;
constexpr std::uint32_t quit = 3;
constexpr std::uint32_t event = 4;
}  // namespace message_id

// The MessageHeader version is not read by the client; the stand-in answers
// with the version of the requests it serves.
constexpr std::uint32_t messageVersion = 11;

constexpr std::uint32_t openReplySize = 308;
constexpr std::uint32_t eventSize = 24;
constexpr std::uint32_t quitSize = 12;

// The answer to an open request: 308 bytes, zero but for the header and the
// host context at offset 300. A context of 0 tells a client that there is no
// in-process channel.
Bytes openReply(std::uint32_t hostContext);

// A system event for the client event id of a subscription. Bytes 12 to 15
// carry 0xFFFFFFFF ("no group"), so that a client reading its fields at the
// wrong offsets sees a value it cannot mistake for the event id or data.
Bytes eventMessage(std::uint32_t eventId, std::uint32_t eventData);

// The simulator's notice that it is going away: the header alone.
Bytes quitMessage();
