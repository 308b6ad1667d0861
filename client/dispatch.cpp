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

}  // namespace

extern "C" HRESULT WINAPI SimConnect_CallDispatch(HANDLE handle, DispatchCallback callback, void* context) {
    if (!handle) {
        if (callback == dispatchAllCallback && context == dispatchAllContext) {
            // The list may change while a callback runs: each step looks up
            // the next connection afresh, holding the one it dispatches.
            for (ConnectionRef connection = nextConnection(nullptr); connection;
                 connection = nextConnection(connection->handle())) {
                connection->dispatchRemembered();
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
    const Outcome dispatched = connection->dispatch(callback, context);
    const std::int32_t linkFailure = connection->failureStatus();
    return operationResult(dispatched, linkFailure);
}
