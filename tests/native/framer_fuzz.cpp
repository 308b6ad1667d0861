// Feeds the framer arbitrary streams cut into arbitrary reads and checks
// that exactly the stream's messages come out, whole and in order, or that
// the right failure ends the stream as soon as the offending length arrives.
#include "framer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Expected {
    std::vector<Bytes> messages;
    FrameResult failure = FrameResult::NeedMore;  // NeedMore: the stream has none
    std::size_t failureAt = 0;                    // where the failing length ends
};

// What a correct framer makes of the whole stream.
Expected expectedFrom(const Bytes& stream, std::uint32_t maxMessageSize) {
    Expected expected;
    std::size_t at = 0;
    while (stream.size() - at >= 4) {
        std::uint32_t n;
        std::memcpy(&n, stream.data() + at, 4);
        if (n > maxMessageSize || n > Framer::largestMessage) {
            expected.failure = FrameResult::TooLarge;
        } else if (n < 4) {
            expected.failure = FrameResult::TooSmall;
        }
        if (expected.failure != FrameResult::NeedMore) {
            expected.failureAt = at + 4;
            break;
        }
        if (stream.size() - at < n) {
            break;
        }
        expected.messages.emplace_back(stream.begin() + at, stream.begin() + at + n);
        at += n;
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint32_t maxMessageSize = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint32_t>(0, 9000)
                                                             : input.ConsumeIntegral<std::uint32_t>();
    const bool takeBlocks = input.ConsumeBool();
    const Bytes stream = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, size));
    const Bytes cuts = input.ConsumeRemainingBytes<std::uint8_t>();

    const Expected expected = expectedFrom(stream, maxMessageSize);
    Framer framer;
    check(framer.attach());
    IncomingFrame frame;
    std::vector<Bytes> seen;
    FrameResult end = FrameResult::NeedMore;
    std::size_t fed = 0;
    std::size_t read = 0;
    while (fed < stream.size() && end == FrameResult::NeedMore) {
        check(framer.freeLength() > 0);
        // Each read brings 1 to 255 bytes, or as much as fits when the cut is 0.
        const std::size_t cut = cuts.empty() ? stream.size() : cuts[read++ % cuts.size()];
        const std::size_t n = std::min({cut == 0 ? stream.size() : cut, stream.size() - fed,
                                        std::size_t{framer.freeLength()}});
        std::memcpy(framer.freeSpace(), stream.data() + fed, n);
        const std::size_t before = fed;
        fed += n;
        end = framer.received(static_cast<std::uint32_t>(n), frame, maxMessageSize, [&](IncomingFrame& whole) {
            check(whole.data && whole.size >= 4 && whole.size <= whole.capacity);
            seen.emplace_back(whole.data.get(), whole.data.get() + whole.size);
            if (takeBlocks) {
                whole = IncomingFrame{};
            }
        });
        check(end == FrameResult::NeedMore || end == expected.failure);
        if (end != FrameResult::NeedMore) {
            // Reported by the very read that brought the offending length.
            check(before < expected.failureAt && expected.failureAt <= fed);
        }
        check(framer.unreadOffset() <= framer.endOffset() && framer.endOffset() <= framer.capacity());
    }
    check(end == expected.failure);
    check(seen == expected.messages);
    return 0;
}
