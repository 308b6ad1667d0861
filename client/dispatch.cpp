// Received messages: queued per connection by the completion threads, and
// handed to the caller's callback on the caller's own thread inside
// SimConnect_CallDispatch.
#include "connection.h"
#include "results.h"

#include <cstdint>

namespace {

// The dispatch-all form: a null handle with these two values.
const auto dispatchAllCallback = reinterpret_cast<DispatchCallback>(static_cast<std::intptr_t>(-2));
void* const dispatchAllContext = reinterpret_cast<void*>(static_cast<std::intptr_t>(-3));

Outcome dispatchConnection(Connection* connection, DispatchCallback callback, void* context) {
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
    // not contend with the completion thread that fills the queue. Once the
    // connection's close has begun it calls nobody back: its handle names
    // nothing, and the close's drain hands the simulator's blocks back.
    while (!connection->receiveQueue.empty() && !connection->closing.load()) {
        {
            CriticalSectionGuard guard(connection->receiveQueue.lock);
            if (!connection->receiveQueue.pop(message)) {
                break;
            }
        }
        connection->messageTaken();
        // Shorter than a header, or without bytes: nothing to hand over.
        std::uint8_t* const bytes = message->data();
        if (message->length >= sizeof(MessageHeader) && bytes && !connection->closing.load()) {
            connection->bridge.onOpenReply(bytes, message->length, connection->identity());
            callback(reinterpret_cast<MessageHeader*>(bytes), message->length, context);
        }
        if (message->hostOwned) {
            connection->bridge.returnMessage(*message.get());
        }
    }
    const bool broken = connection->isBroken();
    message.reset();
    return broken ? Outcome::BrokenLink : Outcome::Success;
}

}  // namespace

extern "C" HRESULT WINAPI SimConnect_CallDispatch(HANDLE handle, DispatchCallback callback, void* context) {
    if (!handle) {
        if (callback == dispatchAllCallback && context == dispatchAllContext) {
            // The list may change while a callback runs: each step looks up
            // the next connection afresh, holding the one it dispatches.
            for (ConnectionRef connection = nextConnection(nullptr); connection;
                 connection = nextConnection(connection->handle())) {
                if (connection->dispatchCallback) {
                    dispatchConnection(connection.get(), connection->dispatchCallback, connection->dispatchContext);
                }
            }
        }
        return operationResult(Outcome::Failure);
    }
    // A handle already closed (or never ours) is refused rather than followed.
    const ConnectionRef connection = findConnection(handle);
    if (!connection || !callback) {
        return operationResult(Outcome::Failure);
    }
    // The link may break during the dispatch (in a callback, or in the read
    // it resumes), so its status is read only once the dispatch is done.
    const Outcome dispatched = dispatchConnection(connection.get(), callback, context);
    const std::int32_t linkFailure = connection->failureStatus();
    return operationResult(dispatched, linkFailure);
}
