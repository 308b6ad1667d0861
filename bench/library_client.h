// The client library on the same kind of connection as the raw loops: its
// link, framing, receive queue and SimConnect_CallDispatch, and its request
// operations with their flushes.
#pragma once

#include "server_end.h"

#include <cstdint>
#include <vector>

class Connection;

class LibraryClient {
public:
    explicit LibraryClient(ServerEnd& server);
    ~LibraryClient();
    LibraryClient(const LibraryClient&) = delete;
    LibraryClient& operator=(const LibraryClient&) = delete;
    bool connected() const { return isConnected; }

    // Seconds until `count` messages of `size` bytes have been dispatched,
    // waiting on the notification event or polling without one; negative on
    // failure. `allocations` gets the heap allocations made meanwhile.
    double receive(std::uint32_t size, std::uint32_t count, bool withEvent, std::uint64_t& allocations);
    // Seconds until the server has every byte of `requests` requests,
    // SimConnect_Text and SimConnect_FlightLoad in turn, each flushed.
    double send(std::uint32_t requests);
    // Seconds of each round: a subscription out, the event message back,
    // waited for on the notification event and dispatched.
    std::vector<double> roundTrips(std::uint32_t rounds);

    // The bytes of the requests that send() makes, one write each.
    static std::vector<std::vector<std::uint8_t>> sendWrites(std::uint32_t requests);
    static constexpr std::uint32_t subscriptionSize = 276;

private:
    ServerEnd& server;
    Connection* connection = nullptr;
    UniqueEvent event;
    bool isConnected = false;
};
