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
    Bytes bytes;             // Ready: the request; TooSmall, TooLarge: the size field
};

class RequestFramer {
public:
    explicit RequestFramer(std::uint32_t maxRequestSize, std::uint32_t smallest = requestHeaderSize)
        : maxRequestSize_(maxRequestSize), smallest_(smallest) {}

    void append(const std::uint8_t* bytes, std::size_t length);

    // A size out of bounds is reported as soon as its 4 bytes are there, and
    // the stream is not to be framed further: nothing tries to resynchronise.
    Frame next();

    // Bytes received and not yet taken as a request.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::uint32_t maxRequestSize_;
    std::uint32_t smallest_;
    Bytes buffer_;
};
