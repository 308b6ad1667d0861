// Feeds the stand-in's request framer arbitrary streams in arbitrary pieces
// and checks that exactly the stream's requests come out, whole and in
// order, or that the first size out of bounds is reported as soon as its 4
// bytes are there, and that nothing after it is framed.
#include "framer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint32_t maxRequestSize = input.ConsumeIntegralInRange<std::uint32_t>(16, 9000);
    const Bytes stream = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, size));
    const Bytes cuts = input.ConsumeRemainingBytes<std::uint8_t>();

    // What a correct framer makes of the whole stream.
    std::vector<Bytes> expected;
    FrameStatus failure = FrameStatus::NeedMore;
    std::uint32_t failingSize = 0;
    std::size_t failureAt = 0;
    for (std::size_t at = 0; stream.size() - at >= 4;) {
        std::uint32_t n;
        std::memcpy(&n, stream.data() + at, 4);
        if (n < requestHeaderSize || n > maxRequestSize) {
            failure = n < requestHeaderSize ? FrameStatus::TooSmall : FrameStatus::TooLarge;
            failingSize = n;
            failureAt = at + 4;
            break;
        }
        if (stream.size() - at < n) {
            break;
        }
        expected.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        at += n;
    }

    RequestFramer framer(maxRequestSize);
    std::vector<Bytes> seen;
    std::size_t fed = 0;
    std::size_t piece = 0;
    FrameStatus end = FrameStatus::NeedMore;
    while (fed < stream.size() && end == FrameStatus::NeedMore) {
        const std::size_t cut = cuts.empty() ? stream.size() : cuts[piece++ % cuts.size()];
        const std::size_t n = std::min(cut == 0 ? stream.size() : cut, stream.size() - fed);
        framer.append(stream.data() + fed, n);
        const std::size_t before = fed;
        fed += n;
        for (Frame frame = framer.next(); frame.status != FrameStatus::NeedMore; frame = framer.next()) {
            if (frame.status != FrameStatus::Ready) {
                end = frame.status;
                check(frame.size == failingSize && frame.bytes.size() == 4);
                // Reported by the very piece that brought the offending size.
                check(before < failureAt && failureAt <= fed);
                break;
            }
            check(frame.size == frame.bytes.size());
            seen.emplace_back(frame.bytes.begin(), frame.bytes.end());
        }
    }
    check(end == failure);
    check(seen == expected);
    return 0;
}
