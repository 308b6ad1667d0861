#include "framer.h"

#include "wire.h"

void RequestFramer::append(const std::uint8_t* bytes, std::size_t length) {
    buffer_.insert(buffer_.end(), bytes, bytes + length);
}

Frame RequestFramer::next() {
    Frame frame;
    if (buffer_.size() < 4) {
        return frame;
    }
    frame.size = readU32(buffer_.data());
    if (frame.size < smallest_ || frame.size > maxRequestSize_) {
        frame.status = frame.size < smallest_ ? FrameStatus::TooSmall : FrameStatus::TooLarge;
        frame.bytes.assign(buffer_.begin(), buffer_.begin() + 4);
        return frame;
    }
    if (buffer_.size() < frame.size) {
        return frame;
    }
    frame.status = FrameStatus::Ready;
    frame.bytes.assign(buffer_.begin(), buffer_.begin() + frame.size);
    buffer_.erase(buffer_.begin(), buffer_.begin() + frame.size);
    return frame;
}
