// The framer's byte rate natively, fed as the link feeds it (reads of the
// buffer's free space), against memcpy of the same bytes. "as used" hands
// each message on the way the connection does, into a message buffer from
// the connection's cache that goes back to it once dispatched; "reused
// block" copies every message into the same block, the framer's cost alone.
#include "framer.h"
#include "message_cache.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t streamBytes = 1 << 20;

std::vector<std::uint8_t> stream(std::uint32_t size) {
    std::vector<std::uint8_t> bytes(streamBytes / size * size);
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        std::memcpy(&bytes[at], &size, sizeof size);
    }
    return bytes;
}

template <typename Deliver>
void frameAll(benchmark::State& state, Deliver&& deliver) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> bytes = stream(size);
    Framer framer;
    framer.attach();
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size();) {
            const auto now = static_cast<std::uint32_t>(std::min<std::size_t>(framer.freeLength(), bytes.size() - at));
            std::memcpy(framer.freeSpace(), &bytes[at], now);
            at += now;
            if (framer.received(now, Framer::largestMessage, deliver) != FrameResult::NeedMore) {
                state.SkipWithError("framing failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void asUsed(benchmark::State& state) {
    MessageCache cache;
    frameAll(state, [&cache](const std::uint8_t* bytes, std::uint32_t size) {
        const MessageRef message = cache.create(bytes, size, 1);
        benchmark::DoNotOptimize(message.get());
        return static_cast<bool>(message);
    });
}

void reusedBlock(benchmark::State& state) {
    std::vector<std::uint8_t> block(Framer::largestMessage);
    frameAll(state, [&block](const std::uint8_t* bytes, std::uint32_t size) {
        std::memcpy(block.data(), bytes, size);
        benchmark::DoNotOptimize(block.data());
        return true;
    });
}

void memcpyOnly(benchmark::State& state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> bytes = stream(size);
    std::vector<std::uint8_t> into(bytes.size());
    for (auto _ : state) {
        std::memcpy(into.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

}  // namespace

BENCHMARK(asUsed)->Arg(16)->Arg(256)->Arg(8192);
BENCHMARK(reusedBlock)->Arg(16)->Arg(256)->Arg(8192);
BENCHMARK(memcpyOnly)->Arg(16)->Arg(256)->Arg(8192);

BENCHMARK_MAIN();
