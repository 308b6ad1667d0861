/*
 * Measures bare overlapped I/O, using one reused `RawOp` for reads and one for writes. With
 * `OwnThread`, each operation gets `opEvent`, and `await` blocks the caller until it finishes.
 * With `Pool`, the handle is bound to the I/O completion pool: `rawCompleted` routes each
 * completion to `completed`, which re-issues reads until `target` bytes arrive, then sets
 * `doneEvent` or `messageEvent`. The pool-side fields `target`, `received`, `messageSize` and
 * `signalEach` must be set before the first read is issued. Every run queues its server job first
 * and checks `waitDone` at the end.
 */
#include "raw_client.h"

#include "loopback.h"
#include "pipe_end.h"
#include "stopwatch.h"

namespace {

// The `OVERLAPPED` pointer is the `RawOp` itself, since `RawOp` derives from it. Casting back
// reaches the owning client.
void CALLBACK rawCompleted(DWORD status, DWORD bytes, OVERLAPPED* overlapped) {
    auto* op = static_cast<RawOp*>(overlapped);
    op->client->completed(*op, status, bytes);
}

}  // namespace

RawClient::RawClient(ServerEnd& end, Completion how) : server(end), completion(how) {
    readOp.client = writeOp.client = this;
    writeOp.isWrite = true;
    // `opEvent` is manual-reset, as overlapped calls with an event expect; `doneEvent` and
    // `messageEvent` are auto-reset.
    opEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    doneEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    messageEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    // It stays invalid if the socket or connect fails; a failed pipe open yields
    // `INVALID_HANDLE_VALUE` itself. Either way, `isConnected` ends up false.
    HANDLE bound = INVALID_HANDLE_VALUE;
    if (server.transport() == Transport::Pipe) {
        pipe.reset(CreateFileA(pipePath(server.service()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        bound = pipe.get();
    } else {
        socket.reset(::socket(server.family(), SOCK_STREAM, IPPROTO_TCP));
        LoopbackAddress to = loopbackAddress(server.family(), static_cast<std::uint16_t>(std::stoi(server.service())));
        if (socket && connect(socket.get(), to.get(), to.length) == 0) {
            const BOOL on = TRUE;
            // This turns off Nagle's delay, so small writes such as round-trip requests are sent
            // at once.
            setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            bound = reinterpret_cast<HANDLE>(socket.get());
        }
    }
    // Binding to the pool happens only in `Pool` mode. `server.accept()` runs last, only once
    // everything before it has succeeded.
    isConnected = bound != INVALID_HANDLE_VALUE &&
                  (completion == Completion::OwnThread || BindIoCompletionCallback(bound, rawCompleted, 0)) &&
                  server.accept();
}

bool RawClient::issue(RawOp& op, std::uint8_t* bytes, std::uint32_t length) {
    // Clears the `OVERLAPPED` part before every issue, so the reused op carries no state from its
    // last use.
    static_cast<OVERLAPPED&>(op) = OVERLAPPED{};
    op.hEvent = completion == Completion::OwnThread ? opEvent.get() : nullptr;
    if (socket) {
        WSABUF described{length, reinterpret_cast<char*>(bytes)};
        DWORD flags = 0;
        const int result = op.isWrite ? WSASend(socket.get(), &described, 1, nullptr, 0, &op, nullptr)
                                      : WSARecv(socket.get(), &described, 1, nullptr, &flags, &op, nullptr);
        // An immediate completion counts as started, just like a pending one.
        return result == 0 || WSAGetLastError() == WSA_IO_PENDING;
    }
    const BOOL started = op.isWrite ? WriteFile(pipe.get(), bytes, length, nullptr, &op)
                                    : ReadFile(pipe.get(), bytes, length, nullptr, &op);
    return started || GetLastError() == ERROR_IO_PENDING;
}

DWORD RawClient::await(RawOp& op) {
    DWORD bytes = 0;
    if (socket) {
        DWORD flags = 0;
        // Blocks until done. A zero-byte result, as when the peer has closed, is treated like a
        // failure.
        return WSAGetOverlappedResult(socket.get(), &op, &bytes, TRUE, &flags) ? bytes : 0;
    }
    return GetOverlappedResult(pipe.get(), &op, &bytes, TRUE) ? bytes : 0;
}

// Runs on a pool thread. Write completions are only counted, which `roundTrips` relies on.
void RawClient::completed(RawOp& op, DWORD status, DWORD bytes) {
    if (op.isWrite) {
        writesDone.fetch_add(1);
        return;
    }
    // Zero bytes means the other end closed. Both events are set so that either kind of waiter
    // wakes and sees `finished`.
    if (status != 0 || bytes == 0) {
        failed.store(true);
        finished.store(true);
        SetEvent(doneEvent.get());
        SetEvent(messageEvent.get());
        return;
    }
    // Sets one signal per message completed by this read. For example, with `messageSize` 256 and
    // 200 bytes held, a read of 400 brings `received` to 600, so `before` is 0 and the loop
    // signals twice.
    const std::uint64_t before = received / messageSize;
    received += bytes;
    if (signalEach) {
        for (std::uint64_t whole = received / messageSize; whole > before; --whole) {
            SetEvent(messageEvent.get());
        }
    }
    if (received < target) {
        // Each read overwrites the buffer from its start. Only byte counts are kept.
        if (!issue(readOp, buffer.data(), static_cast<std::uint32_t>(buffer.size()))) {
            failed.store(true);
            finished.store(true);
            SetEvent(doneEvent.get());
        }
        return;
    }
    finished.store(true);
    SetEvent(doneEvent.get());
    if (signalEach) {
        // A final signal, so a waiter on `messageEvent` notices `finished`.
        SetEvent(messageEvent.get());
    }
}

double RawClient::receive(std::uint32_t size, std::uint32_t count, std::uint32_t readSize, bool signal) {
    // Everything the completions read is reset before the server starts streaming.
    buffer.assign(readSize, 0);
    target = static_cast<std::uint64_t>(size) * count;
    received = 0;
    messageSize = size;
    signalEach = signal;
    failed.store(false);
    finished.store(false);
    const Stopwatch watch;
    server.stream(size, count);
    if (completion == Completion::OwnThread) {
        // One read in flight at a time, each waited for before the next is issued.
        while (received < target) {
            if (!issue(readOp, buffer.data(), readSize)) {
                return -1;
            }
            const DWORD got = await(readOp);
            if (got == 0) {
                return -1;
            }
            received += got;
        }
    } else {
        if (!issue(readOp, buffer.data(), readSize)) {
            return -1;
        }
        HANDLE waitOn = signalEach ? messageEvent.get() : doneEvent.get();
        // `finished` is checked after every wake, because with `signalEach` each wake may be for
        // just one message.
        while (!finished.load()) {
            if (WaitForSingleObject(waitOn, 60000) != WAIT_OBJECT_0) {
                return -1;
            }
        }
    }
    const double seconds = watch.seconds();
    // `failed` is only ever set by `completed`, so it matters only in `Pool` mode.
    return server.waitDone() && !failed.load() ? seconds : -1;
}

double RawClient::send(const std::vector<std::vector<std::uint8_t>>& writes) {
    std::uint64_t total = 0;
    for (const auto& one : writes) {
        total += one.size();
    }
    server.drain(total);
    const Stopwatch watch;
    for (const auto& one : writes) {
        if (!issue(writeOp, const_cast<std::uint8_t*>(one.data()), static_cast<std::uint32_t>(one.size())) ||
            await(writeOp) != one.size()) {
            return -1;
        }
    }
    return server.waitDone() ? watch.seconds() : -1;
}

std::vector<double> RawClient::roundTrips(std::uint32_t requestSize, std::uint32_t rounds) {
    std::vector<std::uint8_t> request(requestSize);
    ServerEnd::buildMessages(request.data(), requestSize, 1);
    // Replies are read into a 2048-byte buffer.
    buffer.assign(2048, 0);
    std::vector<double> times;
    server.answer(requestSize, rounds);
    for (std::uint32_t round = 0; round < rounds; ++round) {
        const Stopwatch watch;
        if (completion == Completion::OwnThread) {
            if (!issue(writeOp, request.data(), requestSize) || await(writeOp) != requestSize) {
                return {};
            }
            // The reply is 24 bytes. Reads continue at the offset already filled until all 24 have
            // arrived.
            for (DWORD got = 0; got < 24;) {
                if (!issue(readOp, buffer.data() + got, 24 - got)) {
                    return {};
                }
                const DWORD now = await(readOp);
                if (now == 0) {
                    return {};
                }
                got += now;
            }
        } else {
            // The last round's write has completed on the pool before its op is reused.
            while (writesDone.load() != round) {
                SwitchToThread();
            }
            // These settings make `completed` finish once one whole 24-byte reply is in.
            target = 24;
            received = 0;
            messageSize = 24;
            signalEach = false;
            finished.store(false);
            // The read is issued before the write, so it is already pending when the server
            // answers.
            if (!issue(readOp, buffer.data(), 2048) || !issue(writeOp, request.data(), requestSize) ||
                WaitForSingleObject(doneEvent.get(), 60000) != WAIT_OBJECT_0 || failed.load()) {
                return {};
            }
        }
        times.push_back(watch.seconds());
    }
    if (completion == Completion::Pool) {
        while (writesDone.load() != rounds) {
            SwitchToThread();
        }
        // Waits for the last write to complete, then zeroes `writesDone`, so the next call's
        // per-round check starts from 0.
        writesDone.store(0);
    }
    return server.waitDone() ? times : std::vector<double>{};
}
