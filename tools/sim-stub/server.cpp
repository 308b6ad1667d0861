#include "server.h"

#include "forwarder.h"
#include "replay.h"
#include "session.h"

Server::Server(const Options& options, const Recording* recording, Log& log, HANDLE stopping)
    : options_(options), recording_(recording), log_(log), stopping_(stopping), allServed_(makeEvent()) {}

Server::~Server() {
    join();
}

Result<void> Server::open() {
    if (options_.pipePath) {
        auto pipe = PipeListener::open(*options_.pipePath, options_.busyPipe, options_.busyPipeMilliseconds,
                                       options_.busyRefillMilliseconds);
        if (!pipe) {
            return pipe.failure();
        }
        pipe_ = std::move(*pipe);
    }
    const std::pair<int, std::optional<std::uint16_t>> tcp[] = {{AF_INET, options_.ipv4Port},
                                                                {AF_INET6, options_.ipv6Port}};
    for (const auto& [family, port] : tcp) {
        if (port) {
            auto listener = TcpListener::open(family, *port);
            if (!listener) {
                return listener.failure();
            }
            tcp_.push_back(std::move(*listener));
        }
    }
    return {};
}

std::optional<std::uint16_t> Server::port(int family) const {
    for (const auto& listener : tcp_) {
        if (listener->family() == family) {
            return listener->port();
        }
    }
    return std::nullopt;
}

JsonObject Server::endpoints() const {
    JsonObject where;
    if (pipe_) {
        where.text("pipe", *options_.pipePath);
    }
    for (const auto& listener : tcp_) {
        where.number(listener->name(), listener->port());
    }
    return where;
}

void Server::start() {
    if (pipe_) {
        listeners_.emplace_back([this] { pipe_->run(*this, log_, stopping_); });
    }
    for (const auto& listener : tcp_) {
        listeners_.emplace_back([this, tcp = listener.get()] { tcp->run(*this, log_, stopping_); });
    }
}

bool Server::admit(std::unique_ptr<Stream> stream, const char* endpoint) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (options_.maxClients && accepted_ == *options_.maxClients) {
        return false;
    }
    joinFinished();
    const unsigned number = ++accepted_;
    ++active_;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    sessions_.push_back({std::thread([this, number, endpoint, finished, stream = std::move(stream)]() mutable {
                             serve(number, endpoint, std::move(stream));
                             sessionEnded();
                             *finished = true;
                         }),
                         finished});
    return !options_.maxClients || accepted_ < *options_.maxClients;
}

void Server::serve(unsigned number, const char* endpoint, std::unique_ptr<Stream> stream) {
    if (options_.forwardTo) {
        Forwarder(number, endpoint, std::move(stream), options_, log_, stopping_).run();
    } else if (recording_) {
        Replay(number, endpoint, std::move(stream), recording_->forClient(number), options_, log_).run();
    } else {
        Session(number, endpoint, std::move(stream), options_, log_, stopping_).run();
    }
}

void Server::sessionEnded() {
    std::lock_guard<std::mutex> guard(mutex_);
    --active_;
    if (options_.maxClients && accepted_ == *options_.maxClients && active_ == 0) {
        SetEvent(allServed_.get());
    }
}

// Threads of sessions that have ended are joined as new clients come, so that
// a long run does not gather them. Called with the lock held; a finished
// session no longer needs it.
void Server::joinFinished() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (*it->finished) {
            it->thread.join();
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::join() {
    for (std::thread& listener : listeners_) {
        listener.join();
    }
    listeners_.clear();
    // No listener admits anyone now; the sessions take the lock as they end,
    // so they are joined outside it.
    std::vector<Running> sessions;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sessions.swap(sessions_);
    }
    for (Running& session : sessions) {
        session.thread.join();
    }
}
