// The transport alone: an overlapped read and write loop on the same pipe or
// socket the library would use, with nothing of the library in it. Either
// waited on the calling thread or completed on the system's I/O completion
// pool, as the library's link is.
#pragma once

#include "server_end.h"

#include <atomic>
#include <cstdint>
#include <vector>

class RawClient;

struct RawOp : OVERLAPPED {
    RawClient* client = nullptr;
    bool isWrite = false;
};

enum class Completion { OwnThread, Pool };

class RawClient {
public:
    RawClient(ServerEnd& server, Completion completion);
    bool connected() const { return isConnected; }

    // Seconds until `count` messages of `size` bytes have arrived, read
    // `readSize` bytes at a time; negative on failure. On the pool,
    // `signalEach` sets an event once per whole message, which this thread
    // waits on: the floor of a receiver that must signal every message.
    double receive(std::uint32_t size, std::uint32_t count, std::uint32_t readSize, bool signalEach = false);
    // Seconds until the server has every byte, one write in flight at a time.
    double send(const std::vector<std::vector<std::uint8_t>>& writes);
    // Seconds of each round: one request out, one 24-byte message back.
    std::vector<double> roundTrips(std::uint32_t requestSize, std::uint32_t rounds);

    void completed(RawOp& op, DWORD status, DWORD bytes);

private:
    bool issue(RawOp& op, std::uint8_t* bytes, std::uint32_t length);
    // Waits for an operation on this thread; its byte count, 0 on failure.
    DWORD await(RawOp& op);

    ServerEnd& server;
    const Completion completion;
    UniqueFileHandle pipe;
    UniqueSocket socket;
    UniqueEvent opEvent;
    UniqueEvent doneEvent;
    UniqueEvent messageEvent;
    bool isConnected = false;
    RawOp readOp;
    RawOp writeOp;
    std::vector<std::uint8_t> buffer;
    // What the pool's completions work toward.
    std::uint64_t target = 0;
    std::uint64_t received = 0;
    std::uint32_t messageSize = 0;
    bool signalEach = false;
    std::atomic<bool> failed{false};
    std::atomic<bool> finished{false};
    std::atomic<std::uint32_t> writesDone{0};
};
