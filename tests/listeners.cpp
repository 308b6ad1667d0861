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
        if (!waitUntil(
                "a client to be accepted", [this] { return accepted() > 0; }, timeoutMilliseconds)) {
            return std::nullopt;
        }
        End* first;
        {
            std::lock_guard<std::mutex> guard(connectionsLock);
            first = &connections.front();
        }
        Bytes bytes(n);
        return first->readExactly(bytes.data(), n, deadline.left()) ? std::optional<Bytes>(std::move(bytes))
                                                                    : std::nullopt;
    }

    bool started() const { return acceptingThread.joinable(); }

protected:
    // A deque: the end a reader holds stays where it is while more come.
    void keep(End end) {
        std::lock_guard<std::mutex> guard(connectionsLock);
        connections.push_back(std::move(end));
        ++acceptedCount;
    }

    std::mutex connectionsLock;
    std::deque<End> connections;
    std::thread acceptingThread;
};

class PipeListener final : public AcceptingListener<PipeEnd> {
public:
    explicit PipeListener(const std::string& name) : pipeName(name) {
        serviceText = name;
        // The first instance exists before the constructor returns, so that a
        // client coming at once finds the pipe. Claiming the name first also
        // turns a server left behind by someone else into a failure here.
        PipeEnd first(name, {bufferSize, PIPE_UNLIMITED_INSTANCES, true});
        if (first.listening()) {
            acceptingThread = std::thread([this, first = std::move(first)]() mutable { acceptAll(std::move(first)); });
        }
    }
    ~PipeListener() override { stop(); }

    void stop() override {
        if (acceptingThread.joinable()) {
            SetEvent(stopEvent.get());
            acceptingThread.join();
        }
    }

private:
    static constexpr DWORD bufferSize = 65536;

    void acceptAll(PipeEnd waiting) {
        // The stop event stays set: once it is, an instance that no client
        // has come to yet ends the loop.
        while (waiting.accept(INFINITE, stopEvent.get())) {
            keep(std::move(waiting));
            waiting = PipeEnd(pipeName, {bufferSize, PIPE_UNLIMITED_INSTANCES, false});
        }
    }

    std::string pipeName;
    UniqueEvent stopEvent{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};

class LoopbackListener final : public AcceptingListener<SocketEnd> {
public:
    explicit LoopbackListener(int family) : port(family) {
        serviceText = port.service();
        if (port.listen(SOMAXCONN)) {
            acceptingThread = std::thread([this] { acceptAll(); });
        }
    }
    ~LoopbackListener() override {
        stop();
        // The accepted connections go before Windows Sockets does.
        connections.clear();
    }

    void stop() override {
        if (acceptingThread.joinable()) {
            stopping.store(true);
            acceptingThread.join();
        }
    }

private:
    void acceptAll() {
        for (;;) {
            // Read before the wait: a wait that began after the stop and saw
            // nobody proves that every earlier client has been accepted.
            const bool last = stopping.load();
            SocketEnd connection;
            if (connection.accept(port, 10)) {
                keep(std::move(connection));
            } else if (last) {
                return;
            }
        }
    }

    WinsockUse winsock;
    LoopbackPort port;
    std::atomic<bool> stopping{false};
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
