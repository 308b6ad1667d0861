#include "listeners.h"

#include "deadline.h"

#include <deque>
#include <mutex>
#include <thread>

namespace {

// What both listeners keep: the ends accepted so far, the first of which a
// test may read from, and the thread that accepts them.
template <typename End>
class AcceptingListener : public Listener {
public:
    std::optional<Bytes> read(std::size_t n, DWORD timeoutMilliseconds) override {
        const Deadline deadline(timeoutMilliseconds);
        if (!waitUntil([this] { return accepted() > 0; }, timeoutMilliseconds)) {
            return std::nullopt;
        }
        End* first;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            first = &connections_.front();
        }
        Bytes bytes(n);
        return first->readExactly(bytes.data(), n, deadline.left()) ? std::optional<Bytes>(std::move(bytes))
                                                                    : std::nullopt;
    }

    bool started() const { return thread_.joinable(); }

protected:
    // A deque: the end a reader holds stays where it is while more come.
    void keep(End end) {
        std::lock_guard<std::mutex> guard(mutex_);
        connections_.push_back(std::move(end));
        ++acceptedCount;
    }

    std::mutex mutex_;
    std::deque<End> connections_;
    std::thread thread_;
};

class PipeListener final : public AcceptingListener<PipeEnd> {
public:
    explicit PipeListener(const std::string& name) : name_(name) {
        serviceText = name;
        // The first instance exists before the constructor returns, so that a
        // client coming at once finds the pipe. Claiming the name first also
        // turns a server left behind by someone else into a failure here.
        PipeEnd first(name, {bufferSize, PIPE_UNLIMITED_INSTANCES, true});
        if (first.listening()) {
            thread_ = std::thread([this, first = std::move(first)]() mutable { acceptAll(std::move(first)); });
        }
    }
    ~PipeListener() override { stop(); }

    void stop() override {
        if (thread_.joinable()) {
            SetEvent(stopEvent_.get());
            thread_.join();
        }
    }

private:
    static constexpr DWORD bufferSize = 65536;

    void acceptAll(PipeEnd waiting) {
        // The stop event stays set: once it is, an instance that no client
        // has come to yet ends the loop.
        while (waiting.accept(INFINITE, stopEvent_.get())) {
            keep(std::move(waiting));
            waiting = PipeEnd(name_, {bufferSize, PIPE_UNLIMITED_INSTANCES, false});
        }
    }

    std::string name_;
    UniqueEvent stopEvent_{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};

class LoopbackListener final : public AcceptingListener<SocketEnd> {
public:
    explicit LoopbackListener(int family) : port_(family) {
        serviceText = port_.service();
        if (port_.listen(SOMAXCONN)) {
            thread_ = std::thread([this] { acceptAll(); });
        }
    }
    ~LoopbackListener() override {
        stop();
        // The accepted connections go before Windows Sockets does.
        connections_.clear();
    }

    void stop() override {
        if (thread_.joinable()) {
            stopping_.store(true);
            thread_.join();
        }
    }

private:
    void acceptAll() {
        for (;;) {
            // Read before the wait: a wait that began after the stop and saw
            // nobody proves that every earlier client has been accepted.
            const bool last = stopping_.load();
            SocketEnd connection;
            if (connection.accept(port_, 10)) {
                keep(std::move(connection));
            } else if (last) {
                return;
            }
        }
    }

    WinsockUse winsock_;
    LoopbackPort port_;
    std::atomic<bool> stopping_{false};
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
