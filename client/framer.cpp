#include "framer.h"

#include <cstring>
#include <new>

namespace {

std::uint32_t readLength(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

bool Framer::attach() {
    receiveBuffer.reset(new (std::nothrow) std::uint8_t[capacityStep]);
    receiveCapacity = receiveBuffer ? capacityStep : 0;
    receiveRead = receiveEnd = 0;
    return receiveBuffer != nullptr;
}

void Framer::release() {
    receiveBuffer.reset();
    receiveCapacity = receiveRead = receiveEnd = 0;
}

FrameResult Framer::nextMessage(std::uint32_t& size, std::uint32_t maxMessageSize) {
    const std::uint32_t available = receiveEnd - receiveRead;
    if (available < 4) {
        return keepBufferInShape(FrameResult::NeedMore);
    }
    const std::uint32_t n = readLength(receiveBuffer.get() + receiveRead);
    // A message the buffer could never hold whole is refused at once, like one
    // above the limit, rather than left to fill the buffer and stall.
    if (n > maxMessageSize || n > largestMessage) {
        return FrameResult::TooLarge;
    }
    if (n < 4) {
        return keepBufferInShape(FrameResult::TooSmall);
    }
    if (available < n) {
        return keepBufferInShape(FrameResult::NeedMore);
    }
    size = n;
    return FrameResult::Ready;
}

void Framer::consume(std::uint32_t size) {
    receiveRead += size;
    if (receiveRead == receiveEnd) {
        receiveRead = receiveEnd = 0;
    }
}

FrameResult Framer::keepBufferInShape(FrameResult outcome) {
    const std::uint32_t remaining = receiveEnd - receiveRead;
    if (receiveEnd < receiveCapacity) {
        return outcome;  // room left at the end for the next read
    }
    if (receiveRead > 0) {
        std::memmove(receiveBuffer.get(), receiveBuffer.get() + receiveRead, remaining);
        receiveRead = 0;
        receiveEnd = remaining;
        return outcome;
    }
    // Full with the beginning of one message, which is at most largestMessage
    // long: grow by one step, which the largest message never needs to pass.
    if (receiveCapacity < largestMessage) {
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[receiveCapacity + capacityStep]);
        if (!grown) {
            return FrameResult::NoMemory;
        }
        std::memcpy(grown.get(), receiveBuffer.get(), receiveCapacity);
        receiveBuffer = std::move(grown);
        receiveCapacity += capacityStep;
    }
    return outcome;
}
