// Cuts the client's byte stream into requests. Every request begins with its
// RequestHeader, whose first field is the request's whole size; nothing else
// separates requests. The simulator's messages are framed by the same rule,
// each beginning with its own size: a forwarder logs them whole.
#pragma once

#include "hex.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t requestHeaderSize = 16;
// A message may be its size field alone.
constexpr std::uint32_t smallestMessageSize = 4;

enum class FrameStatus {
    Ready,     // bytes hold one whole request, taken off the stream
    NeedMore,  // the next request has not arrived whole yet; nothing taken
    TooSmall,  // a size below the smallest: the request header's own 16 bytes
    TooLarge,  // a size above the limit
};

struct Frame {
    FrameStatus status = FrameStatus::NeedMore;
    std::uint32_t size = 0;  // the size field, once its 4 bytes are there
    // Ready: the request; TooSmall, TooLarge: the size field. The framer's
    // own bytes, valid until the next append().
    ByteView bytes;
};

// Requests are handed out where they lie in the buffer, and the buffer keeps a
// read position: the consumed front is discarded only now and then, once it
// is at least 1 KiB and half the buffer. Erasing each request as it is taken
// would move what follows it every time, so that a read bringing many small
// requests costs in their number squared; this way each byte is moved a
// bounded number of times however the stream is cut.
class RequestFramer {
public:
    explicit RequestFramer(std::uint32_t maxRequestSize, std::uint32_t smallest = requestHeaderSize)
        : maxRequestSize(maxRequestSize), smallest(smallest) {}

    // Ends the life of every Frame handed out so far.
    void append(const std::uint8_t* bytes, std::size_t length);

    // A size out of bounds is reported as soon as its 4 bytes are there, and
    // the stream is not to be framed further: nothing tries to resynchronise.
    Frame next();

    // Bytes received and not yet taken as a request.
    std::size_t pending() const { return buffer.size() - readAt; }

private:
    static constexpr std::size_t compactAfter = 1024;

    std::uint32_t maxRequestSize;
    std::uint32_t smallest;
    Bytes buffer;
    std::size_t readAt = 0;  // the next request's first byte
};
