/*
 * Holds received bytes in one buffer with a read position: append() adds to the end and now and
 * then drops the consumed front, and next() takes one whole request off the front.
 */
#include "framer.h"

#include "wire.h"

void RequestFramer::append(const std::uint8_t* bytes, std::size_t length) {
    if (readAt == buffer.size()) {
        buffer.clear();
        readAt = 0;
    } else if (readAt >= compactAfter && readAt >= buffer.size() / 2) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(readAt));
        readAt = 0;
    }
    buffer.insert(buffer.end(), bytes, bytes + length);
}

Frame RequestFramer::next() {
    Frame frame;
    if (pending() < 4) {
        return frame;
    }
    const std::uint8_t* at = buffer.data() + readAt;
    frame.size = readU32(at);
    // readAt is not moved, so every later call reports the same size again.
    if (frame.size < smallest || frame.size > maxRequestSize) {
        frame.status = frame.size < smallest ? FrameStatus::TooSmall : FrameStatus::TooLarge;
        frame.bytes = ByteView(at, 4);
        return frame;
    }
    if (pending() < frame.size) {
        return frame;
    }
    frame.status = FrameStatus::Ready;
    frame.bytes = ByteView(at, frame.size);
    readAt += frame.size;
    return frame;
}
