#include "server_end.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD pipeBufferSize = 65536;
constexpr std::uint32_t chunkSize = 65536;
// As long as waitDone waits: a call that takes longer has failed the job.
constexpr DWORD callLimitMilliseconds = 60000;

// In place, without allocating: the stream job runs while the receiving
// client counts the heap allocations of the whole process.
void put32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

void ServerEnd::buildMessages(std::uint8_t* into, std::uint32_t size, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i, into += size) {
        std::memset(into, static_cast<int>(i & 0xFF), size);
        put32(into, size);
        if (size >= 12) {
            put32(into + 4, 11);  // version
            put32(into + 8, 4);   // an event message
        }
    }
}

ServerEnd::ServerEnd(Transport transport) : kind(transport), end(listenFor(transport, {pipeBufferSize, true})) {
    worker = std::thread([this] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || pending; });
            if (stopping) {
                return;
            }
            auto job = std::move(pending);
            pending = nullptr;
            lock.unlock();
            const bool ok = job();
            lock.lock();
            succeeded = succeeded && ok;
            busy = false;
            changed.notify_all();
        }
    });
}

ServerEnd::~ServerEnd() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    // A job still waiting on a client that went away fails within its call's
    // limit; the client has gone before its server end as a rule.
    worker.join();
}

bool ServerEnd::accept() {
    return end->accept(callLimitMilliseconds);
}

void ServerEnd::run(std::function<bool()> job) {
    std::lock_guard lock(mutex);
    busy = true;
    pending = std::move(job);
    changed.notify_all();
}

bool ServerEnd::waitDone() {
    std::unique_lock lock(mutex);
    const bool ended = changed.wait_for(lock, std::chrono::seconds(60), [this] { return !busy; });
    return ended && std::exchange(succeeded, true);
}

void ServerEnd::stream(std::uint32_t size, std::uint32_t count) {
    run([this, size, count] {
        const std::uint32_t perChunk = std::max(1u, chunkSize / size);
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(perChunk) * size);
        buildMessages(chunk.data(), size, perChunk);
        for (std::uint32_t left = count; left > 0;) {
            const std::uint32_t now = std::min(left, perChunk);
            if (!end->write(chunk.data(), now * size, callLimitMilliseconds)) {
                return false;
            }
            left -= now;
        }
        return true;
    });
}

void ServerEnd::drain(std::uint64_t bytes) {
    run([this, bytes] {
        std::vector<std::uint8_t> sink(chunkSize);
        for (std::uint64_t left = bytes; left > 0;) {
            // Reads of at most what is still due, so nothing of a later job is taken.
            const auto now = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, sink.size()));
            if (!end->readExactly(sink.data(), now, callLimitMilliseconds)) {
                return false;
            }
            left -= now;
        }
        return true;
    });
}

void ServerEnd::answer(std::uint32_t requestSize, std::uint32_t rounds) {
    run([this, requestSize, rounds] {
        std::vector<std::uint8_t> request(requestSize);
        std::uint8_t reply[24];
        buildMessages(reply, sizeof reply, 1);
        for (std::uint32_t i = 0; i < rounds; ++i) {
            if (!end->readExactly(request.data(), requestSize, callLimitMilliseconds) ||
                !end->write(reply, sizeof reply, callLimitMilliseconds)) {
                return false;
            }
        }
        return true;
    });
}
