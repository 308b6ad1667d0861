// The messages the stand-in writes, byte for byte, and those of a simulator
// it forwards to, as its log shows them. Each begins with its MessageHeader:
// the whole size, a version and the message id, 32 bits each, little-endian;
// the size also frames the stream for the client.
#pragma once

#include "hex.h"
#include "json.h"

#include <cstdint>

constexpr std::uint32_t exceptionMessageId = 1;
constexpr std::uint32_t openReplyMessageId = 2;
constexpr std::uint32_t quitMessageId = 3;
constexpr std::uint32_t eventMessageId = 4;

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

// "exception", "open reply", "quit", "event", or the id as "0x" and eight
// hexadecimal digits; "size only" for a message shorter than its header.
std::string messageName(ByteView message);

// Adds to a log line the header fields, every field of the message's layout
// that lies wholly inside it, and the raw bytes in hex. An open reply shows
// the simulator's name, its version and SimConnect version as four numbers
// each, and the host context; an event its group, event id and data; an
// exception its code, the send id of the request it concerns and the index
// of the faulty argument. The message holds at least its 4-byte size field,
// as the framer hands it out.
void describeMessage(JsonObject& line, ByteView message);
