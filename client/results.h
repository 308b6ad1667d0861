// What the library's functions report, and the one place where that becomes
// the result of a client operation. Free of Windows headers, so that the code
// that meets the wire builds and is tested on any platform.
#pragma once

#include <cstdint>

// The results of the client operations, HRESULT-style: 0 succeeds, every
// failure is negative. A link that has broken reports its own negative
// failure status instead.
constexpr std::int32_t ResultSuccess = 0;
constexpr std::int32_t ResultFailure = static_cast<std::int32_t>(0x80004005);
constexpr std::int32_t ResultInvalidArgument = static_cast<std::int32_t>(0x80070057);
constexpr std::int32_t ResultTextTooLong = static_cast<std::int32_t>(0x8007007A);

// Every result inside the library. The values of the first four are the
// codes the request and settings functions have always been described with.
enum class Outcome : int {
    Success = 0,
    Failure = 1,
    BrokenLink = 2,
    InvalidArgument = 3,
    TextTooLong = 4,
};

// An outcome as a client operation returns it. Only a broken link looks at
// `linkFailure`, the failure status its link recorded, which is always
// negative.
constexpr std::int32_t operationResult(Outcome outcome, std::int32_t linkFailure = ResultFailure) {
    switch (outcome) {
    case Outcome::Success: return ResultSuccess;
    case Outcome::BrokenLink: return linkFailure;
    case Outcome::InvalidArgument: return ResultInvalidArgument;
    case Outcome::TextTooLong: return ResultTextTooLong;
    case Outcome::Failure: break;
    }
    return ResultFailure;
}
