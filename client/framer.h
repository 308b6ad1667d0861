// Cuts the byte stream from the simulator into whole messages. Every message
// begins with its own total length (4 bytes, little-endian, counting
// themselves); nothing else separates messages. Free of Windows headers: this
// is the code that meets untrusted bytes, and it is tested and fuzzed on any
// platform.
#pragma once

#include <cstdint>
#include <memory>

enum class FrameResult {
    Ready,     // a whole message is in the frame
    NeedMore,  // the next message has not fully arrived
    TooLarge,  // its length is above the limit
    TooSmall,  // its length is below 4
    NoMemory,  // no block could be had for it
};

// Holds the message just cut off the stream. Its block is reused for the
// next message that fits, unless the receiver takes it over.
struct IncomingFrame {
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    std::unique_ptr<std::uint8_t[]> data;
};

class Framer {
public:
    static constexpr std::uint32_t capacityStep = 2048;
    // The receive buffer never grows past this, so no message may be longer.
    static constexpr std::uint32_t largestMessage = 0x100000;

    // Allocates the first 2048-byte buffer; false when there is no memory.
    bool attach();
    // Frees the buffer (the link's end of life).
    void release();

    // The free tail of the buffer, where the next read goes.
    std::uint8_t* freeSpace() { return receiveBuffer.get() + receiveEnd; }
    std::uint32_t freeLength() const { return receiveCapacity - receiveEnd; }

    // Takes the next whole message into `frame`, keeping the buffer in shape
    // for the next read: unread bytes move to the front only when the buffer
    // is full to its end, and it grows by 2048 bytes only while the beginning
    // of one unfinished message fills all of it.
    FrameResult takeFrame(IncomingFrame& frame, std::uint32_t maxMessageSize);

    // Accounts for `bytes` just read into freeSpace() and hands every whole
    // message to `deliver(frame)`, in stream order. Returns the result that
    // ended the run: NeedMore when the stream is fine, else its failure.
    template <typename Deliver>
    FrameResult received(std::uint32_t bytes, IncomingFrame& frame, std::uint32_t maxMessageSize,
                         Deliver&& deliver) {
        receiveEnd += bytes;
        FrameResult result;
        while ((result = takeFrame(frame, maxMessageSize)) == FrameResult::Ready) {
            deliver(frame);
        }
        return result;
    }

    std::uint32_t capacity() const { return receiveCapacity; }
    std::uint32_t unreadOffset() const { return receiveRead; }
    std::uint32_t endOffset() const { return receiveEnd; }

private:
    FrameResult keepBufferInShape(FrameResult outcome);

    std::unique_ptr<std::uint8_t[]> receiveBuffer;
    std::uint32_t receiveCapacity = 0;
    std::uint32_t receiveRead = 0;  // first byte not yet taken as a message
    std::uint32_t receiveEnd = 0;   // just past the last byte received
};
