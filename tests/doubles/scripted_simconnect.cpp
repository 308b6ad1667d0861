/*
 * Implements the SimConnect client calls as a test double that records each call as one readable
 * line and answers from a script. Each entry point formats its arguments, passes the line to
 * record, then returns the script's result, or ResultSuccess where the script sets none. The
 * script, the call list and the dispatch counter are shared process-wide, so a test calls
 * resetSimConnectDouble first to start from no calls and the first batch. Dispatch calls play back
 * the script's batches in order, one per call, then run afterDispatch.
 */
#include "scripted_simconnect.h"

#include <cstdio>

namespace {

// Picks which batch the next dispatch plays. It advances on every dispatch call, even one with a
// null callback, so such a call uses up a batch.
std::size_t dispatchCount = 0;

std::string quoted(const char* text) {
    if (!text) {
        return "null";
    }
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

// Shows every byte of a counted text, so a missing or extra terminator shows.
std::string quotedBytes(const void* bytes, DWORD length) {
    if (!bytes) {
        return "null";
    }
    std::string out = "\"";
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (DWORD i = 0; i < length; ++i) {
        if (p[i] == 0) {
            out += "\\0";
        } else if (p[i] < 0x20 || p[i] >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            out += hex;
        } else {
            out += static_cast<char>(p[i]);
        }
    }
    return out + "\"";
}

// Only the scripted handle prints as "ok"; any other value, null included, prints through %p, so a
// wrong or stale handle shows in the log.
std::string handleText(HANDLE handle) {
    if (handle == scriptedHandle()) {
        return "ok";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle);
    return text;
}

std::string number(unsigned long long value) {
    return std::to_string(value);
}

// The line is stored before the hook runs, so onCall already finds it in simConnectCalls.
void record(const std::string& line) {
    simConnectCalls().push_back(line);
    if (simConnectScript().onCall) {
        simConnectScript().onCall(line);
    }
}

}  // namespace

SimConnectScript& simConnectScript() {
    // As a function-local static, the script is built on first use, even when another file's
    // static initializer calls resetSimConnectDouble.
    static SimConnectScript script;
    return script;
}

std::vector<std::string>& simConnectCalls() {
    static std::vector<std::string> calls;
    return calls;
}

void resetSimConnectDouble(const SimConnectScript& script) {
    simConnectScript() = script;
    simConnectCalls().clear();
    dispatchCount = 0;
}

HANDLE scriptedHandle() {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x5A5A0));
}

extern "C" {

HRESULT WINAPI SimConnect_Open(HANDLE* handleSlot, const char* name, HWND window, DWORD messageNumber, HANDLE event,
                               DWORD configIndex) {
    record("Open(slot=" + std::string(handleSlot ? "set" : "null") + " name=" + quoted(name) +
           " window=" + number(reinterpret_cast<std::uintptr_t>(window)) + " message=" + number(messageNumber) +
           " event=" + number(reinterpret_cast<std::uintptr_t>(event)) + " index=" + number(configIndex) + ")");
    const HRESULT result = simConnectScript().openResult;
    if (handleSlot) {
        *handleSlot = result >= 0 ? scriptedHandle() : nullptr;
    }
    return result;
}

HRESULT WINAPI SimConnect_Close(HANDLE handle) {
    record("Close(handle=" + handleText(handle) + ")");
    return ResultSuccess;
}

HRESULT WINAPI SimConnect_CallDispatch(HANDLE handle, DispatchCallback callback, void* context) {
    record("CallDispatch(handle=" + handleText(handle) + " callback=" + (callback ? "set" : "null") +
           " context=" + number(reinterpret_cast<std::uintptr_t>(context)) + ")");
    auto& batches = simConnectScript().dispatchBatches;
    if (callback && dispatchCount < batches.size()) {
        for (Bytes message : batches[dispatchCount]) {  // a copy the callback may not keep
            callback(reinterpret_cast<MessageHeader*>(message.data()), static_cast<DWORD>(message.size()), context);
        }
    }
    // Counting after playback hands batch 0 to the first call. With two batches, the third call
    // hands over nothing.
    ++dispatchCount;
    if (simConnectScript().afterDispatch) {
        simConnectScript().afterDispatch();
    }
    return ResultSuccess;
}

HRESULT WINAPI SimConnect_SubscribeToSystemEvent(HANDLE handle, DWORD eventId, const char* eventName) {
    record("Subscribe(handle=" + handleText(handle) + " eventId=" + number(eventId) + " name=" + quoted(eventName) +
           ")");
    return simConnectScript().subscribeResult;
}

HRESULT WINAPI SimConnect_Text(HANDLE handle, DWORD textType, float seconds, DWORD eventId, DWORD length, void* text) {
    char details[96];
    // %.9g prints any float exactly enough to tell it apart, so 2.5f records "seconds=2.5".
    std::snprintf(details, sizeof details, "type=0x%lX seconds=%.9g eventId=%lu length=%lu",
                  static_cast<unsigned long>(textType), static_cast<double>(seconds),
                  static_cast<unsigned long>(eventId), static_cast<unsigned long>(length));
    // The text is read by length, not up to a terminator. Length 6 for "hello" plus its terminator
    // records "hello\0".
    record("Text(handle=" + handleText(handle) + " " + details + " text=" + quotedBytes(text, length) + ")");
    return ResultSuccess;
}

HRESULT WINAPI SimConnect_FlightLoad(HANDLE handle, const char* path) {
    record("FlightLoad(handle=" + handleText(handle) + " path=" + quoted(path) + ")");
    return ResultSuccess;
}

HRESULT WINAPI SimConnect_FlightPlanLoad(HANDLE handle, const char* path) {
    record("FlightPlanLoad(handle=" + handleText(handle) + " path=" + quoted(path) + ")");
    return ResultSuccess;
}

}  // extern "C"
