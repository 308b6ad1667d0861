// Cuts the byte stream from the simulator into whole messages. Every message
// begins with its own total length (4 bytes, little-endian, counting
// themselves); nothing else separates messages. Free of Windows headers: this
// is the code that meets untrusted bytes, and it is tested and fuzzed on any
// platform.
#pragma once

#include <cstdint>
#include <memory>

enum class FrameResult {
    Ready,     // a whole message is at the front of the buffer
    NeedMore,  // the next message has not fully arrived
    TooLarge,  // its length is above the limit
    TooSmall,  // its length is below 4
    NoMemory,  // no memory for the buffer or for the message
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

    // Accounts for `bytes` just read into freeSpace() and hands every whole
    // message to `deliver(bytes, size)`, in stream order. The bytes are the
    // buffer's own and valid only during the call: whoever keeps a message
    // copies it, once, straight out of the buffer. `deliver` returns false
    // when it had no memory for the message. Returns the result that ended
    // the run: NeedMore when the stream is fine, else its failure.
    template <typename Deliver>
    FrameResult received(std::uint32_t bytes, std::uint32_t maxMessageSize, Deliver&& deliver) {
        receiveEnd += bytes;
        std::uint32_t size = 0;
        FrameResult result;
        while ((result = nextMessage(size, maxMessageSize)) == FrameResult::Ready) {
            if (!deliver(static_cast<const std::uint8_t*>(receiveBuffer.get() + receiveRead), size)) {
                return FrameResult::NoMemory;
            }
            consume(size);
        }
        return result;
    }

    std::uint32_t capacity() const { return receiveCapacity; }
    std::uint32_t unreadOffset() const { return receiveRead; }
    std::uint32_t endOffset() const { return receiveEnd; }

private:
    // Ready with the size of the whole message at the front of the buffer;
    // otherwise keeps the buffer in shape for the next read: unread bytes
    // move to the front only when the buffer is full to its end, and it grows
    // by 2048 bytes only while the beginning of one unfinished message fills
    // all of it.
    FrameResult nextMessage(std::uint32_t& size, std::uint32_t maxMessageSize);
    void consume(std::uint32_t size);
    FrameResult keepBufferInShape(FrameResult outcome);

    std::unique_ptr<std::uint8_t[]> receiveBuffer;
    std::uint32_t receiveCapacity = 0;
    std::uint32_t receiveRead = 0;  // first byte not yet taken as a message
    std::uint32_t receiveEnd = 0;   // just past the last byte received
};
