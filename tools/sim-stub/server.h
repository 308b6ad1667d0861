// The stand-in's endpoints and the clients they bring: each listener and each
// client's conversation (answered by the stand-in, forwarded or replayed)
// runs on a thread of its own until the stand-in stops.
#pragma once

#include "admission.h"
#include "client.h"
#include "failure.h"
#include "json.h"
#include "log.h"
#include "options.h"
#include "pipe_listener.h"
#include "recording.h"
#include "tcp_listener.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Server : public Admission {
public:
    // stopping is set by the owner when everything is to end. With a
    // recording, the clients are answered from it; it outlives the server.
    Server(const Options& options, const Recording* recording, Log& log, HANDLE stopping);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() override;

    // Opens every endpoint; fails with the reason when one cannot be opened.
    Result<void> open();
    std::optional<std::uint16_t> port(int family) const;
    // Where the stand-in listens: {"pipe":...,"ipv4":...,"ipv6":...}, the
    // endpoints it has and no others.
    JsonObject endpoints() const;

    void start();
    // Set once --max-clients clients have been accepted and have all gone.
    HANDLE allServed() const { return allServedEvent.get(); }
    // Waits for every thread; the owner sets stopping first.
    void join();

    bool admit(std::unique_ptr<Stream> stream, const char* endpoint) override;

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void serve(Client client);
    void sessionEnded();
    void joinFinished();

    const Options& options;
    const Recording* recording;
    Log& log;
    HANDLE stopping;
    UniqueEvent allServedEvent;
    std::unique_ptr<PipeListener> pipeListener;
    std::vector<std::unique_ptr<TcpListener>> tcpListeners;
    std::vector<std::thread> listenerThreads;

    std::mutex mutex;  // guards what follows
    unsigned accepted = 0;
    unsigned active = 0;
    std::vector<Running> running;
};
