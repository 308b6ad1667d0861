// Feeds the framer arbitrary streams cut into arbitrary reads and checks
// that exactly the stream's messages come out, whole and in order, or that
// the right failure ends the stream as soon as the offending length arrives.
// Some inputs make one of the framer's allocations fail, which must end the
// stream with NoMemory and nothing else; some carry messages of up to
// 64 KiB, which make the buffer grow step by step.
#include "framer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The framer allocates only through new (std::nothrow) []; the arrays below
// all come from malloc, so that one of them can be refused on request.
long allocationsBeforeFailure = -1;  // -1: none is refused
bool allocationRefused = false;

void* allocateArray(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        allocationRefused = true;
        return nullptr;
    }
    if (allocationsBeforeFailure > 0) {
        --allocationsBeforeFailure;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateArray(size);
}

void* operator new[](std::size_t size) {
    if (void* block = allocateArray(size)) {
        return block;
    }
    std::abort();  // only the framer's arrays may be refused, and it never asks this way
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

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
    const bool refuseOne = input.ConsumeBool();
    const long refusedAllocation = input.ConsumeIntegralInRange<long>(0, 40);
    // Now and then one large message first, its body a pattern: inputs of
    // that size would be far too slow to come by. Growing the buffer 2048
    // bytes at a time costs the square of the size, so the fuzzer stays
    // within 64 KiB (32 steps of growth); the framer's own tests take it to
    // the 1 MiB bound and one byte past. (An input that has run out reads as
    // the range's lowest value: that must not choose it.)
    Bytes stream;
    if (input.ConsumeIntegralInRange<int>(0, 63) == 63) {
        const std::uint32_t large = input.ConsumeIntegralInRange<std::uint32_t>(4, 65536);
        stream.resize(large);
        std::memcpy(stream.data(), &large, 4);
        for (std::uint32_t i = 4; i < large; ++i) {
            stream[i] = static_cast<std::uint8_t>(i * 7);
        }
    }
    const Bytes rest = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, size));
    stream.insert(stream.end(), rest.begin(), rest.end());
    const Bytes cuts = input.ConsumeRemainingBytes<std::uint8_t>();
    // A large message comes in large reads: the cuts are in 4 KiB steps then.
    const std::size_t cutUnit = stream.size() > 65536 ? 4096 : 1;

    const Expected expected = expectedFrom(stream, maxMessageSize);
    allocationRefused = false;
    allocationsBeforeFailure = refuseOne ? refusedAllocation : -1;
    Framer framer;
    if (!framer.attach()) {
        check(allocationRefused);
        allocationsBeforeFailure = -1;
        return 0;
    }
    std::vector<Bytes> seen;
    FrameResult end = FrameResult::NeedMore;
    std::size_t fed = 0;
    std::size_t read = 0;
    while (fed < stream.size() && end == FrameResult::NeedMore) {
        check(framer.freeLength() > 0);
        // Each read brings 1 to 255 bytes, or as much as fits when the cut is 0.
        const std::size_t cut = cuts.empty() ? stream.size() : cuts[read++ % cuts.size()] * cutUnit;
        const std::size_t n =
            std::min({cut == 0 ? stream.size() : cut, stream.size() - fed, std::size_t{framer.freeLength()}});
        std::memcpy(framer.freeSpace(), stream.data() + fed, n);
        const std::size_t before = fed;
        fed += n;
        end = framer.received(static_cast<std::uint32_t>(n), maxMessageSize,
                              [&](const std::uint8_t* bytes, std::uint32_t size) {
                                  check(bytes && size >= 4 && size <= framer.capacity());
                                  // The receiver copies each message into a block of its own,
                                  // which may be refused like the framer's.
                                  const std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[size]);
                                  if (!copy) {
                                      return false;
                                  }
                                  seen.emplace_back(bytes, bytes + size);
                                  return true;
                              });
        if (end == FrameResult::NoMemory) {
            break;
        }
        check(end == FrameResult::NeedMore || end == expected.failure);
        if (end != FrameResult::NeedMore) {
            // Reported by the very read that brought the offending length.
            check(before < expected.failureAt && expected.failureAt <= fed);
        }
        check(framer.unreadOffset() <= framer.endOffset() && framer.endOffset() <= framer.capacity());
    }
    allocationsBeforeFailure = -1;
    if (end == FrameResult::NoMemory) {
        // Only a refused allocation ends the stream so, and what came before
        // it came whole and in order.
        check(allocationRefused);
        check(seen.size() <= expected.messages.size() &&
              std::equal(seen.begin(), seen.end(), expected.messages.begin()));
        return 0;
    }
    check(end == expected.failure);
    check(seen == expected.messages);
    return 0;
}
