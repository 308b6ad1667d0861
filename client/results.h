// Result codes of the client operations, HRESULT-style: 0 succeeds, every
// failure is negative. A link that has broken reports its own negative
// failure status instead. Free of Windows headers, so that the code that
// meets the wire builds and is tested on any platform.
#pragma once

#include <cstdint>

constexpr std::int32_t ResultSuccess = 0;
constexpr std::int32_t ResultFailure = static_cast<std::int32_t>(0x80004005);
constexpr std::int32_t ResultInvalidArgument = static_cast<std::int32_t>(0x80070057);
constexpr std::int32_t ResultTextTooLong = static_cast<std::int32_t>(0x8007007A);

// Results inside the client library; only the client operations turn them
// into the HRESULT-style codes above.
enum class Outcome : int {
    Success = 0,
    Failure = 1,
    BrokenLink = 2,
    InvalidArgument = 3,
};
