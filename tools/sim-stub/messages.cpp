#include "messages.h"

#include "wire.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// MessageHeader
constexpr std::size_t headerSize = 12;

// OpenReply
constexpr std::size_t simulatorNameOffset = 12;
constexpr std::size_t simulatorNameSize = 256;
// The open reply's layout: the name's 256 bytes end at 268, then come two versions of four 32-bit
// words each (16 bytes) at 268 and 284, then the host context at 300.
constexpr std::size_t applicationVersionOffset = 268;
constexpr std::size_t simConnectVersionOffset = 284;
constexpr std::size_t hostContextOffset = 300;

// EventMessage
constexpr std::size_t groupOffset = 12;
constexpr std::size_t eventIdOffset = 16;
constexpr std::size_t eventDataOffset = 20;

// ExceptionMessage
constexpr std::size_t exceptionOffset = 12;
constexpr std::size_t exceptionSendIdOffset = 16;
constexpr std::size_t exceptionIndexOffset = 20;

// True when width bytes at offset lie inside the message; for example, the name at 12 needs at
// least 268 bytes.
bool holds(ByteView message, std::size_t offset, std::size_t width) {
    return message.size() >= offset + width;
}

std::string fourNumbers(ByteView message, std::size_t offset) {
    std::string text;
    for (std::size_t word = 0; word < 4; ++word) {
        // Four words joined with points, as in 1.2.3.4.
        text += (word > 0 ? "." : "") + std::to_string(readU32(&message[offset + 4 * word]));
    }
    return text;
}

void describeOpenReply(JsonObject& line, ByteView message) {
    if (holds(message, simulatorNameOffset, simulatorNameSize)) {
        const char* start = reinterpret_cast<const char*>(&message[simulatorNameOffset]);
        // The name ends at its first zero byte, or after all 256 bytes when it has none.
        const void* zero = std::memchr(start, 0, simulatorNameSize);
        line.text("simulator",
                  std::string_view(start, zero ? static_cast<const char*>(zero) - start : simulatorNameSize));
    }
    if (holds(message, applicationVersionOffset, 16)) {
        line.text("simulatorVersion", fourNumbers(message, applicationVersionOffset));
    }
    if (holds(message, simConnectVersionOffset, 16)) {
        line.text("simConnectVersion", fourNumbers(message, simConnectVersionOffset));
    }
    if (holds(message, hostContextOffset, 4)) {
        line.hex32("hostContext", readU32(&message[hostContextOffset]));
    }
}

void describeEvent(JsonObject& line, ByteView message) {
    // The data word ends last, at 24, so this one check covers all three fields.
    if (holds(message, eventDataOffset, 4)) {
        line.hex32("group", readU32(&message[groupOffset]))
            .number("eventId", readU32(&message[eventIdOffset]))
            .number("data", readU32(&message[eventDataOffset]));
    }
}

void describeException(JsonObject& line, ByteView message) {
    if (holds(message, exceptionIndexOffset, 4)) {
        line.number("exception", readU32(&message[exceptionOffset]))
            .number("sendId", readU32(&message[exceptionSendIdOffset]))
            .number("index", readU32(&message[exceptionIndexOffset]));
    }
}

Bytes message(std::uint32_t size, std::uint32_t id) {
    // size must be at least 12, since the header is written into it; every other byte starts as
    // zero.
    Bytes bytes(size, 0);
    writeU32(&bytes[0], size);
    writeU32(&bytes[4], messageVersion);
    writeU32(&bytes[8], id);
    return bytes;
}

}  // namespace

Bytes openReply(std::uint32_t hostContext) {
    Bytes bytes = message(openReplySize, openReplyMessageId);
    writeU32(&bytes[300], hostContext);
    return bytes;
}

Bytes eventMessage(std::uint32_t eventId, std::uint32_t eventData) {
    Bytes bytes = message(eventSize, eventMessageId);
    writeU32(&bytes[12], 0xFFFFFFFF);
    writeU32(&bytes[16], eventId);
    writeU32(&bytes[20], eventData);
    return bytes;
}

Bytes quitMessage() {
    return message(quitSize, quitMessageId);
}

std::string messageName(ByteView message) {
    // Fewer than 12 bytes cannot hold an id; such a message is its size field alone.
    if (message.size() < headerSize) {
        return "size only";
    }
    const std::uint32_t id = readU32(&message[8]);
    switch (id) {
    case exceptionMessageId: return "exception";
    case openReplyMessageId: return "open reply";
    case quitMessageId: return "quit";
    case eventMessageId: return "event";
    default: break;
    }
    char number[11];
    // An unknown id is shown as its number, for example 42 as "0x0000002A".
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(id));
    return number;
}

void describeMessage(JsonObject& line, ByteView message) {
    // The size word is read from the first 4 bytes, so message must hold at least those.
    line.number("size", readU32(message.data()));
    if (message.size() >= headerSize) {
        line.number("version", readU32(&message[4])).number("id", readU32(&message[8]));
        switch (readU32(&message[8])) {
        case openReplyMessageId: describeOpenReply(line, message); break;
        case eventMessageId: describeEvent(line, message); break;
        case exceptionMessageId: describeException(line, message); break;
        default: break;
        }
    }
    line.text("hex", toHex(message));
}
