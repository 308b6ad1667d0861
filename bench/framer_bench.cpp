// The framer's byte rate natively, fed as the link feeds it (reads of the
// buffer's free space), against memcpy of the same bytes. "as used" hands
// each message on the way the connection does; "reused block" keeps the
// frame's block for the next message, the framer's cost alone.
#include "framer.h"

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
    IncomingFrame frame;
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size();) {
            const auto now = static_cast<std::uint32_t>(std::min<std::size_t>(framer.freeLength(), bytes.size() - at));
            std::memcpy(framer.freeSpace(), &bytes[at], now);
            at += now;
            if (framer.received(now, frame, Framer::largestMessage, deliver) != FrameResult::NeedMore) {
                state.SkipWithError("framing failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void asUsed(benchmark::State& state) {
    frameAll(state, [](IncomingFrame& frame) {
        // The connection takes the block over, the framer allocates the next
        // one, and the block is freed once the message has been dispatched.
        std::unique_ptr<std::uint8_t[]> taken = std::move(frame.data);
        frame = IncomingFrame{};
        benchmark::DoNotOptimize(taken.get());
    });
}

void reusedBlock(benchmark::State& state) {
    frameAll(state, [](IncomingFrame& frame) { benchmark::DoNotOptimize(frame.data.get()); });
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
