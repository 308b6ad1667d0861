#include "listeners.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

DWORD millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

Clock::time_point deadlineIn(DWORD milliseconds) {
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

class PipeListener final : public Listener {
public:
    explicit PipeListener(const std::string& name) : path_("\\\\.\\pipe\\" + name) {
        serviceText = name;
        // The first instance exists before the constructor returns, so that a
        // client coming at once finds the pipe. Claiming the name first also
        // turns a server left behind by someone else into a failure here.
        HANDLE first = createInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
        if (first != INVALID_HANDLE_VALUE) {
            thread_ = std::thread([this, first] { acceptAll(first); });
        }
    }
    ~PipeListener() override {
        stop();
        CloseHandle(stopEvent_);
        for (HANDLE pipe : connections_) {
            CloseHandle(pipe);
        }
    }

    bool started() const { return thread_.joinable(); }

    void stop() override {
        if (thread_.joinable()) {
            SetEvent(stopEvent_);
            thread_.join();
        }
    }

    std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds) override {
        const auto deadline = deadlineIn(timeoutMilliseconds);
        if (!waitUntil([this] { return accepted() > 0; }, timeoutMilliseconds)) {
            return std::nullopt;
        }
        HANDLE pipe;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            pipe = connections_.front();
        }
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Bytes bytes(n);
        std::size_t got = 0;
        while (got < n) {
            OVERLAPPED op{};
            op.hEvent = done;
            DWORD count = 0;
            if (!ReadFile(pipe, bytes.data() + got, static_cast<DWORD>(n - got), nullptr, &op) &&
                GetLastError() != ERROR_IO_PENDING) {
                break;
            }
            if (WaitForSingleObject(done, millisecondsLeft(deadline)) != WAIT_OBJECT_0) {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &op, &count, TRUE);
                break;
            }
            if (!GetOverlappedResult(pipe, &op, &count, FALSE)) {
                break;
            }
            got += count;
        }
        CloseHandle(done);
        return got == n ? std::optional<Bytes>(bytes) : std::nullopt;
    }

private:
    HANDLE createInstance(DWORD flags) {
        return CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | flags,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                65536, 65536, 0, nullptr);
    }

    void acceptAll(HANDLE pipe) {
        HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (;;) {
            OVERLAPPED op{};
            op.hEvent = connected;
            bool ok = ConnectNamedPipe(pipe, &op) != FALSE;
            const DWORD error = GetLastError();
            bool stopping = false;
            if (!ok && error == ERROR_IO_PENDING) {
                // Both signalled reports the lower index: a client that came
                // before the stop is still counted.
                const HANDLE events[] = {connected, stopEvent_};
                if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIo(pipe);
                    stopping = true;
                }
                DWORD unused = 0;
                ok = GetOverlappedResult(pipe, &op, &unused, TRUE) != FALSE;
            } else {
                // The client came between the instance and the call, and may
                // already have gone again.
                ok = ok || error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
            }
            if (ok) {
                std::lock_guard<std::mutex> guard(mutex_);
                connections_.push_back(pipe);
                ++acceptedCount;
            } else {
                CloseHandle(pipe);
            }
            if (stopping || !ok) {
                break;
            }
            pipe = createInstance(0);
            if (pipe == INVALID_HANDLE_VALUE) {
                break;
            }
        }
        CloseHandle(connected);
    }

    std::string path_;
    HANDLE stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::mutex mutex_;
    std::vector<HANDLE> connections_;
    std::thread thread_;
};

class LoopbackListener final : public Listener {
public:
    explicit LoopbackListener(int family) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = bindLoopback(family, serviceText);
        if (listener_ != INVALID_SOCKET && listen(listener_, SOMAXCONN) == 0) {
            thread_ = std::thread([this] { acceptAll(); });
        }
    }
    ~LoopbackListener() override {
        stop();
        for (SOCKET connection : connections_) {
            closesocket(connection);
        }
        if (listener_ != INVALID_SOCKET) {
            closesocket(listener_);
        }
        WSACleanup();
    }

    bool started() const { return thread_.joinable(); }

    void stop() override {
        if (thread_.joinable()) {
            stopping_.store(true);
            thread_.join();
        }
    }

    std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds) override {
        const auto deadline = deadlineIn(timeoutMilliseconds);
        if (!waitUntil([this] { return accepted() > 0; }, timeoutMilliseconds)) {
            return std::nullopt;
        }
        SOCKET connection;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            connection = connections_.front();
        }
        return receiveExactly(connection, n, millisecondsLeft(deadline));
    }

private:
    void acceptAll() {
        for (;;) {
            // Read before the wait: a wait that began after the stop and saw
            // nobody proves that every earlier client has been accepted.
            const bool last = stopping_.load();
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_, &readable);
            timeval wait{0, 10000};
            const int ready = select(0, &readable, nullptr, nullptr, &wait);
            if (ready == 1) {
                const SOCKET connection = accept(listener_, nullptr, nullptr);
                if (connection != INVALID_SOCKET) {
                    std::lock_guard<std::mutex> guard(mutex_);
                    connections_.push_back(connection);
                    ++acceptedCount;
                }
            } else if (ready < 0 || last) {
                return;
            }
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<SOCKET> connections_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Listener> listenOnPipe(const std::string& name) {
    auto listener = std::make_unique<PipeListener>(name);
    return listener->started() ? std::move(listener) : nullptr;
}

std::unique_ptr<Listener> listenOnLoopback(int family) {
    auto listener = std::make_unique<LoopbackListener>(family);
    return listener->started() ? std::move(listener) : nullptr;
}

std::string freshPipeName() {
    static std::atomic<int> counter{0};
    return "tarvik-open-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

ReservedPort::ReservedPort(int family) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = bindLoopback(family, serviceText);
}

ReservedPort::~ReservedPort() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
    }
    WSACleanup();
}
