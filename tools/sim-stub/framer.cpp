#include "framer.h"

#include "wire.h"

void RequestFramer::append(const std::uint8_t* bytes, std::size_t length) {
    if (readAt_ == buffer_.size()) {
        buffer_.clear();
        readAt_ = 0;
    } else if (readAt_ >= compactAfter && readAt_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(readAt_));
        readAt_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
}

Frame RequestFramer::next() {
    Frame frame;
    if (pending() < 4) {
        return frame;
    }
    const std::uint8_t* at = buffer_.data() + readAt_;
    frame.size = readU32(at);
    if (frame.size < smallest_ || frame.size > maxRequestSize_) {
        frame.status = frame.size < smallest_ ? FrameStatus::TooSmall : FrameStatus::TooLarge;
        frame.bytes = ByteView(at, 4);
        return frame;
    }
    if (pending() < frame.size) {
        return frame;
    }
    frame.status = FrameStatus::Ready;
    frame.bytes = ByteView(at, frame.size);
    readAt_ += frame.size;
    return frame;
}
