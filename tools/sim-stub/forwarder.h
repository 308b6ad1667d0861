// One client's conversation passed on to the simulator behind the stand-in:
// a connection of its own to the simulator, every byte passed on both ways
// unchanged as soon as it is read, and each whole request and message logged
// on the way. Two threads, one a direction; each writes all it read before it
// reads again, so a side that stops reading stops the other side's reads too
// and nothing piles up.
#pragma once

#include "client.h"
#include "ending.h"

#include <atomic>
#include <memory>

class Forwarder {
public:
    explicit Forwarder(Client client) : client(std::move(client)) {}
    // Returns when either side has closed or broken and the other is closed
    // too; the connection's last log line says which side and why.
    void run();

private:
    enum class Side { Client, Simulator };

    void pump(Side from);
    JsonObject describe(Side from, ByteView frame, std::uint64_t read) const;
    void logClosed(const std::string& reason, DWORD error);

    Client client;
    std::unique_ptr<Stream> simulator;
    Ending ending;
    std::atomic<std::uint64_t> received{0};  // bytes from the client
    std::atomic<std::uint64_t> fromSimulator{0};
};
