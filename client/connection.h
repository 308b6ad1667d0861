// One connection to the simulator: a link with a send buffer in which
// requests are built in place, a send-id counter, the receive queue and the
// caller's notification targets. The handle the client operations hand out
// is the address of a Connection.
#pragma once

#include "link.h"
#include "requests.h"
#include "simconnect.h"

#include <atomic>
#include <cstdint>

class Connection final : public Link {
public:
    static constexpr std::uint32_t sendCapacity = 41088;
    // The receive queue's bound, in bytes with MessageQueue's per-message
    // overhead: eight of the largest messages the framing takes (1 MiB), so
    // no simulator traffic waits on it but a flood the caller does not
    // dispatch. Past it the link reads nothing more, and the simulator's
    // writes wait in the transport, until dispatch has taken the queue under
    // the low-water mark; nothing is dropped. The queue can pass the bound
    // by what one read brings (at most 64 KiB of messages).
    static constexpr std::size_t receiveBound = 8 * 1024 * 1024;
    static constexpr std::size_t receiveLowWater = receiveBound / 2;

    // Constructed with the handle's reference; joins the process-wide list.
    explicit Connection(LinkKind kind);
    ~Connection() override;

    void reset() override;
    void close(CloseReason reason, std::int32_t status) override;
    std::uint32_t deliver(IncomingFrame& frame) override;

    // Queues a received message and tells the caller, unless closing began.
    // False, and nothing queued, when there is no memory to queue it.
    bool enqueueMessage(const MessageRef& message);
    // For the dispatcher after each take: lets a link held back by the bound
    // read again once the queue is under the low-water mark.
    void messageTaken();

    MessageQueue receiveQueue;
    HWND notifyWindow = nullptr;
    UINT notifyMessage = 0;
    DispatchCallback dispatchCallback = nullptr;
    void* dispatchContext = nullptr;
    // Requests built and not yet flushed run from the start of the buffer to
    // sendPosition; everything after it is zero, so reserved space is too.
    std::uint8_t sendBuffer[sendCapacity] = {};
    std::uint32_t sendPosition = 0;
    std::uint32_t sendIdCounter = 0;
    HANDLE notifyEvent = nullptr;
    Connection* prev = nullptr;
    Connection* next = nullptr;
    // Set when SimConnect_Close begins: from then on nobody is notified, as
    // the caller may already have released its window or event.
    std::atomic<bool> closing{false};

private:
    bool holdsTooMuch() const override;
    void notify();
};

// The process-wide list of connections, in order of construction.
Connection* firstConnection();
// Connections constructed and not yet destroyed.
std::int32_t liveConnectionCount();
// The connection a handle names, or null when it names no listed connection.
Connection* findConnection(HANDLE handle);

// The client operations' start of every request: reserves the block and
// writes its header. ResultSuccess, the link's failure status, or ResultFailure.
std::int32_t beginRequest(Connection* connection, RequestType type, std::uint32_t length,
                          std::uint8_t*& block);
// Gives back the block reserved last, zeroed again. 0, or 1 when missing.
int releaseRequest(Connection* connection, std::uint8_t* block, std::uint32_t length);
// Hands the pending requests to the link as one block. 0 flushed; 1 nothing
// pending or no connection.
int flushRequests(Connection* connection);
void setNotifyTargets(Connection* connection, HWND window, UINT message, HANDLE event);
// Pauses, unlinks, closes and resets the link and drops the handle's
// reference, without flushing; when no connection is left, waits a while for
// the last links to go and ends Windows Sockets. 0, or 1 for a null connection.
int closeConnection(Connection* connection);
