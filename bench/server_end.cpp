#include "server_end.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t pipeBufferSize = 65536;
constexpr std::uint32_t chunkSize = 65536;

std::string uniquePipeName() {
    static std::atomic<int> counter{0};
    return "tarvik-bench-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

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

ServerEnd::ServerEnd(Transport kind) : transport(kind) {
    if (transport == Transport::Pipe) {
        service = uniquePipeName();
        address = ".";
        const std::string path = "\\\\.\\pipe\\" + service;
        pipe.reset(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                    pipeBufferSize, pipeBufferSize, 0, nullptr));
    } else {
        family = AF_INET;
        address = "127.0.0.1";
        listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof bound;
        if (bind(listener.get(), reinterpret_cast<sockaddr*>(&bound), length) == 0 &&
            getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
            listen(listener.get(), 1) == 0) {
            service = std::to_string(ntohs(bound.sin_port));
        }
    }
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
    // Closing first ends a job that still blocks on a peer that went away.
    pipe.reset();
    connection.reset();
    worker.join();
}

bool ServerEnd::accept() {
    if (transport == Transport::Pipe) {
        return pipe && (ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    }
    connection.reset(::accept(listener.get(), nullptr, nullptr));
    if (!connection) {
        return false;
    }
    const BOOL on = TRUE;
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return true;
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

bool ServerEnd::write(const std::uint8_t* bytes, std::uint32_t length) {
    while (length > 0) {
        DWORD done = 0;
        if (transport == Transport::Pipe) {
            if (!WriteFile(pipe.get(), bytes, length, &done, nullptr)) {
                return false;
            }
        } else {
            const int sent = send(connection.get(), reinterpret_cast<const char*>(bytes), static_cast<int>(length), 0);
            if (sent <= 0) {
                return false;
            }
            done = static_cast<DWORD>(sent);
        }
        bytes += done;
        length -= done;
    }
    return true;
}

std::uint32_t ServerEnd::readSome(std::uint8_t* bytes, std::uint32_t length) {
    if (transport == Transport::Pipe) {
        DWORD done = 0;
        return ReadFile(pipe.get(), bytes, length, &done, nullptr) ? done : 0;
    }
    const int got = recv(connection.get(), reinterpret_cast<char*>(bytes), static_cast<int>(length), 0);
    return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

bool ServerEnd::read(std::uint8_t* bytes, std::uint32_t length) {
    while (length > 0) {
        const std::uint32_t done = readSome(bytes, length);
        if (done == 0) {
            return false;
        }
        bytes += done;
        length -= done;
    }
    return true;
}

void ServerEnd::stream(std::uint32_t size, std::uint32_t count) {
    run([this, size, count] {
        const std::uint32_t perChunk = std::max(1u, chunkSize / size);
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(perChunk) * size);
        buildMessages(chunk.data(), size, perChunk);
        for (std::uint32_t left = count; left > 0;) {
            const std::uint32_t now = std::min(left, perChunk);
            if (!write(chunk.data(), now * size)) {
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
            const std::uint32_t got = readSome(sink.data(), now);
            if (got == 0) {
                return false;
            }
            left -= got;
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
            if (!read(request.data(), requestSize) || !write(reply, sizeof reply)) {
                return false;
            }
        }
        return true;
    });
}
