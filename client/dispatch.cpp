// Received messages: queued per connection by the completion threads, and
// handed to the caller's callback on the caller's own thread inside
// SimConnect_CallDispatch.
#include "connection.h"
#include "results.h"
#include "trace.h"

#include <cstdint>
#include <cstring>

namespace {

// The dispatch-all form: a null handle with these two values.
const auto dispatchAllCallback = reinterpret_cast<DispatchCallback>(static_cast<std::intptr_t>(-2));
void* const dispatchAllContext = reinterpret_cast<void*>(static_cast<std::intptr_t>(-3));

HRESULT dispatchConnection(Connection* connection, DispatchCallback callback, void* context) {
    connection->dispatchCallback = callback;
    connection->dispatchContext = context;
    // A poll that finds nothing leaves the rest of its time slice to a thread
    // ready to run, such as the completion thread that fills this queue: a
    // caller polling in a tight loop would otherwise keep it waiting for a
    // processor. Whatever arrived meanwhile is dispatched below.
    if (connection->receiveQueue.empty()) {
        SwitchToThread();
    }
    // Held from one take to the next, so the bytes stay valid for the call.
    MessageRef message;
    // An empty queue is seen without its lock, so a caller that polls does
    // not contend with the completion thread that fills the queue.
    while (!connection->receiveQueue.empty()) {
        {
            CriticalSectionGuard guard(connection->receiveQueue.lock);
            if (!connection->receiveQueue.pop(message)) {
                break;
            }
        }
        connection->messageTaken();
        // Shorter than a header, or without bytes: nothing to hand over.
        std::uint8_t* const bytes = message->data();
        if (message->length >= sizeof(MessageHeader) && bytes) {
            openReplyHook(bytes, *connection, message->length);
            callback(reinterpret_cast<MessageHeader*>(bytes), message->length, context);
        }
        if (message->hostOwned) {
            returnHostMessage(*connection, *message.get());
        }
    }
    const bool broken = connection->isBroken();
    message.reset();
    return broken ? connection->failureStatus() : ResultSuccess;
}

}  // namespace

void traceMessage(const char* source, const std::uint8_t* bytes, std::uint32_t length) {
    if (!tracing()) {
        return;
    }
    if (!bytes || length < sizeof(MessageHeader)) {
        trace("message %s: %u bytes, shorter than a header", source, length);
        return;
    }
    MessageHeader header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.id == static_cast<std::uint32_t>(MessageId::Event) && length >= sizeof(EventMessage)) {
        EventMessage event;
        std::memcpy(&event, bytes, sizeof event);
        trace("message %s: id 4 (Event), %u bytes, event id %u, data %u", source, length, event.eventId,
              event.eventData);
    } else {
        trace("message %s: id %u, %u bytes", source, header.id, length);
    }
}

// The message's one copy: out of the receive buffer into a buffer that
// holds its bookkeeping and its bytes in one block, a reused one for a small
// message.
bool Connection::deliver(const std::uint8_t* bytes, std::uint32_t length) {
    traceMessage("from the link", bytes, length);
    const MessageRef message = messageCache.create(bytes, length, identity());
    if (!message) {
        return false;
    }
    arriving.push(message);
    return true;
}

// A read's messages join the queue under one taking of its lock, and the
// caller is told once per message.
void Connection::deliveredAll() {
    const std::size_t count = arriving.count();
    if (count == 0) {
        return;
    }
    {
        CriticalSectionGuard guard(receiveQueue.lock);
        receiveQueue.append(arriving);
    }
    for (std::size_t i = 0; i < count; ++i) {
        notify();
    }
}

bool Connection::holdsTooMuch() const {
    return receiveQueue.heldBytes() > receiveBound;
}

void Connection::messageTaken() {
    if (receiveQueue.heldBytes() < receiveLowWater) {
        resumeReceive();
    }
}

// The simulator cannot tell that a block was refused, so one lent after the
// close began but before the drain is still taken: the drain gives it back.
void Connection::enqueueHostMessage(const MessageRef& message) {
    {
        CriticalSectionGuard guard(receiveQueue.lock);
        if (draining) {
            return;
        }
        receiveQueue.push(message);
    }
    notify();
}

bool Connection::drainHostMessage(MessageRef& message) {
    CriticalSectionGuard guard(receiveQueue.lock);
    draining = true;
    return receiveQueue.pop(message);
}

void Connection::close(CloseReason reason, std::int32_t status) {
    // A read still outstanding when the caller closed ends later, with
    // whatever the system says of a handle that has gone.
    const bool afterTheClose = closing.load() && reason != CloseReason::None;
    trace("link closes%s: %s (reason %u), status 0x%08X", afterTheClose ? " after the close" : "",
          closeReasonName(reason), static_cast<unsigned>(reason), static_cast<unsigned>(status));
    Link::close(reason, status);
    if (reason != CloseReason::None) {
        notify();
    }
}

// Given only after the message is queued, so whoever wakes finds it.
void Connection::notify() {
    if (closing.load()) {
        return;
    }
    if (notifyWindow && notifyMessage != 0) {
        PostMessageA(notifyWindow, notifyMessage, 0, 0);
    }
    if (notifyEvent) {
        SetEvent(notifyEvent);
    }
}

extern "C" HRESULT WINAPI SimConnect_CallDispatch(HANDLE handle, DispatchCallback callback,
                                                  void* context) {
    if (!handle) {
        if (callback == dispatchAllCallback && context == dispatchAllContext) {
            // The list may change while a callback runs: each step looks up
            // the next connection afresh, holding the one it dispatches.
            for (ConnectionRef connection = nextConnection(nullptr); connection;
                 connection = nextConnection(connection->handle())) {
                if (connection->dispatchCallback) {
                    dispatchConnection(connection.get(), connection->dispatchCallback,
                                       connection->dispatchContext);
                }
            }
        }
        return ResultFailure;
    }
    // A handle already closed (or never ours) is refused rather than followed.
    const ConnectionRef connection = findConnection(handle);
    if (!connection || !callback) {
        return ResultFailure;
    }
    return dispatchConnection(connection.get(), callback, context);
}
