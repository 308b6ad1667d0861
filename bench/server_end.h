// The simulator's end of one benchmark connection, a pipe instance or an
// accepted loopback socket (the tests' ConnectionEnd), served by a thread of
// its own. It streams, drains or answers on command, each call waited for on
// that thread, so that what is measured is the client's side alone.
#pragma once

#include "connection_end.h"
#include "win32_handles.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ServerEnd {
public:
    // Transport::Pipe, or TCP as Transport::IPv4.
    explicit ServerEnd(Transport transport);
    ~ServerEnd();
    ServerEnd(const ServerEnd&) = delete;
    ServerEnd& operator=(const ServerEnd&) = delete;

    // Where the client connects, in the terms of the library's link: an
    // address family (0 for a pipe), an address and a service.
    int family() const { return end->family(); }
    const std::string& address() const { return end->address(); }
    const std::string& service() const { return end->service(); }
    Transport transport() const { return kind; }

    // Completes the connection the client has made.
    bool accept();

    // Each job runs on the server's thread; waitDone tells when it ended and
    // whether every call succeeded.
    void stream(std::uint32_t size, std::uint32_t count);
    void drain(std::uint64_t bytes);
    // For each of `rounds` requests of `requestSize` bytes, one 24-byte event message.
    void answer(std::uint32_t requestSize, std::uint32_t rounds);
    bool waitDone();

    // The same stream bytes the stream job writes, for the raw clients' requests too.
    static void buildMessages(std::uint8_t* into, std::uint32_t size, std::uint32_t count);

private:
    void run(std::function<bool()> job);

    Transport kind;
    std::unique_ptr<ConnectionEnd> end;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::function<bool()> pending;
    bool busy = false;
    bool succeeded = true;
    bool stopping = false;
};
