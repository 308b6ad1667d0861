#include "messages.h"

#include "wire.h"

namespace {

Bytes message(std::uint32_t size, std::uint32_t id) {
    Bytes bytes(size, 0);
    writeU32(&bytes[0], size);
    writeU32(&bytes[4], messageVersion);
    writeU32(&bytes[8], id);
    return bytes;
}

}  // namespace

Bytes openReply(std::uint32_t hostContext) {
    Bytes bytes = message(openReplySize, message_id::openReply);
    writeU32(&bytes[300], hostContext);
    return bytes;
}

Bytes eventMessage(std::uint32_t eventId, std::uint32_t eventData) {
    Bytes bytes = message(eventSize, message_id::event);
    writeU32(&bytes[12], 0xFFFFFFFF);
    writeU32(&bytes[16], eventId);
    writeU32(&bytes[20], eventData);
    return bytes;
}

Bytes quitMessage() {
    return message(quitSize, message_id::quit);
}
