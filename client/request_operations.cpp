// The client operations that send one request each, and the close. Every
// request reserves its block in the connection's send buffer, writes it in
// place and flushes it; none waits for the simulator.
#include "connection.h"
#include "results.h"
#include "trace.h"
#include "wire_trace.h"

namespace {

// Writes a request whose text may not fit; a request that fails is given
// back, and its send id stays used.
template <typename Write>
Outcome buildRequest(Connection& connection, RequestType type, std::uint32_t length, Write write) {
    const RequestTurn turn(connection);
    switch (turn.answer()) {
    case RequestTurn::Answer::Taken: break;
    case RequestTurn::Answer::Claimed:
        trace("request %s not sent: the connection is closing", requestName(type));
        return Outcome::Failure;
    case RequestTurn::Answer::Busy:
        trace("request %s not sent: another thread is sending on the connection", requestName(type));
        return Outcome::Failure;
    }
    std::uint8_t* block = nullptr;
    const Outcome begun = connection.beginRequest(type, length, block);
    if (begun != Outcome::Success) {
        return begun;
    }
    const Outcome written = write(block);
    if (written != Outcome::Success) {
        connection.releaseRequest(block, length);
        trace("request %s not sent: 0x%08X", requestName(type), static_cast<unsigned>(operationResult(written)));
        return written;
    }
    traceRequest(type, block);
    // Each request leaves on its own; what became of the flush does not
    // change the operation's result.
    connection.flushRequests();
    return Outcome::Success;
}

template <typename Write>
HRESULT sendRequest(HANDLE handle, RequestType type, std::uint32_t length, Write write) {
    // A closed or unknown handle touches nothing.
    const ConnectionRef connection = findConnection(handle);
    if (!connection) {
        return operationResult(Outcome::Failure);
    }
    const Outcome sent = buildRequest(*connection.get(), type, length, write);
    return operationResult(sent, connection->failureStatus());
}

}  // namespace

extern "C" {

// A handle already closed, or never given out, touches nothing: a second
// close of the same handle frees nothing twice.
HRESULT WINAPI SimConnect_Close(HANDLE handle) {
    Connection* connection = claimConnection(handle);
    if (!connection) {
        return operationResult(Outcome::Failure);
    }
    return operationResult(closeConnection(connection, PendingRequests::Flush));
}

HRESULT WINAPI SimConnect_SubscribeToSystemEvent(HANDLE handle, DWORD eventId, const char* eventName) {
    return sendRequest(handle, RequestType::SubscribeToSystemEvent, sizeof(SubscribeToSystemEventRequest),
                       [&](std::uint8_t* block) { return writeSubscribeToSystemEvent(block, eventId, eventName); });
}

HRESULT WINAPI SimConnect_FlightLoad(HANDLE handle, const char* path) {
    return sendRequest(handle, RequestType::FlightLoad, sizeof(FlightLoadRequest),
                       [&](std::uint8_t* block) { return writeFlightLoad(block, path); });
}

HRESULT WINAPI SimConnect_FlightPlanLoad(HANDLE handle, const char* path) {
    return sendRequest(handle, RequestType::FlightPlanLoad, sizeof(FlightLoadRequest),
                       [&](std::uint8_t* block) { return writeFlightLoad(block, path); });
}

HRESULT WINAPI SimConnect_Text(HANDLE handle, DWORD textType, float seconds, DWORD eventId, DWORD length, void* text) {
    // A size past 32 bits, or bytes promised from nowhere, are refused.
    const auto size = textRequestSize(length);
    if (!size || (length > 0 && !text)) {
        return operationResult(Outcome::Failure);
    }
    return sendRequest(handle, RequestType::Text, *size, [&](std::uint8_t* block) {
        writeText(block, textType, seconds, eventId, length, text);
        return Outcome::Success;
    });
}

}  // extern "C"
