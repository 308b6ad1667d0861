/*
 * Owns the listeners and the client sessions. open creates the pipe and TCP listeners the options
 * ask for, and start gives each listener its own thread. Those threads hand accepted streams to
 * admit, which numbers each client from 1 and serves it on a thread of its own as forwarder,
 * replay or session. One mutex guards the counts and the list of running sessions. sessionEnded
 * signals allServedEvent when the last allowed client is done, and join, which the destructor also
 * runs, waits for the listeners first and the sessions after.
 */
#include "server.h"

#include "forwarder.h"
#include "replay.h"
#include "session.h"

Server::Server(const Options& options, const Recording* recording, Log& log, HANDLE stopping)
    : options(options), recording(recording), log(log), stopping(stopping), allServedEvent(makeEvent()) {}

Server::~Server() {
    join();
}

Result<void> Server::open() {
    // A failure returns at once; listeners already opened stay in the members and go with the
    // Server.
    if (options.pipePath) {
        auto pipe = PipeListener::open(*options.pipePath, options.busyPipe, options.busyPipeMilliseconds,
                                       options.busyRefillMilliseconds);
        if (!pipe) {
            return pipe.failure();
        }
        pipeListener = std::move(*pipe);
    }
    const std::pair<int, std::optional<std::uint16_t>> tcp[] = {{AF_INET, options.ipv4Port},
                                                                {AF_INET6, options.ipv6Port}};
    for (const auto& [family, port] : tcp) {
        if (port) {
            auto listener = TcpListener::open(family, *port);
            if (!listener) {
                return listener.failure();
            }
            tcpListeners.push_back(std::move(*listener));
        }
    }
    return {};
}

std::optional<std::uint16_t> Server::port(int family) const {
    for (const auto& listener : tcpListeners) {
        if (listener->family() == family) {
            // The first listener of that family; none when its port was not asked for.
            return listener->port();
        }
    }
    return std::nullopt;
}

JsonObject Server::endpoints() const {
    JsonObject where;
    if (pipeListener) {
        where.text("pipe", *options.pipePath);
    }
    for (const auto& listener : tcpListeners) {
        where.number(listener->name(), listener->port());
    }
    return where;
}

void Server::start() {
    if (pipeListener) {
        listenerThreads.emplace_back([this] { pipeListener->run(*this, log, stopping); });
    }
    for (const auto& listener : tcpListeners) {
        listenerThreads.emplace_back([this, tcp = listener.get()] { tcp->run(*this, log, stopping); });
    }
}

bool Server::admit(std::unique_ptr<Stream> stream, const char* endpoint) {
    std::lock_guard<std::mutex> guard(mutex);
    // With a limit of 2, the first admit returns true, and the second serves its client and
    // returns false so the listener stops. Any later call refuses without serving.
    if (options.maxClients && accepted == *options.maxClients) {
        return false;
    }
    joinFinished();
    const unsigned number = ++accepted;
    ++active;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    Client client{number, endpoint, std::move(stream), options, log, stopping};
    running.push_back({std::thread([this, finished, client = std::move(client)]() mutable {
                           serve(std::move(client));
                           // finished is set only after sessionEnded has taken and released the
                           // lock, so joinFinished, which joins while holding the lock, never
                           // waits on a thread that still needs it.
                           sessionEnded();
                           *finished = true;
                       }),
                       finished});
    return !options.maxClients || accepted < *options.maxClients;
}

void Server::serve(Client client) {
    // Forwarding takes precedence over a recording; with neither, the session answers.
    if (options.forwardTo) {
        Forwarder(std::move(client)).run();
    } else if (recording) {
        const RecordedConnection& recorded = recording->forClient(client.number);
        Replay(std::move(client), recorded).run();
    } else {
        Session(std::move(client)).run();
    }
}

void Server::sessionEnded() {
    std::lock_guard<std::mutex> guard(mutex);
    --active;
    // Signalled only once the limit is reached and no session is left running.
    if (options.maxClients && accepted == *options.maxClients && active == 0) {
        SetEvent(allServedEvent.get());
    }
}

// Threads of sessions that have ended are joined as new clients come, so that
// a long run does not gather them. Called with the lock held; a finished
// session no longer needs it.
void Server::joinFinished() {
    for (auto it = running.begin(); it != running.end();) {
        if (*it->finished) {
            it->thread.join();
            it = running.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::join() {
    for (std::thread& listener : listenerThreads) {
        listener.join();
    }
    listenerThreads.clear();
    // No listener admits anyone now; the sessions take the lock as they end,
    // so they are joined outside it.
    std::vector<Running> sessions;
    {
        std::lock_guard<std::mutex> guard(mutex);
        sessions.swap(running);
    }
    for (Running& session : sessions) {
        session.thread.join();
    }
}
