// A stand-in for the seven client operations that plays back a script and
// records every call with its arguments, one readable line a call.
#pragma once

#include "simconnect.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct SimConnectScript {
    HRESULT openResult = ResultSuccess;
    HRESULT subscribeResult = ResultSuccess;
    // Messages handed over by the first, second, ... dispatch call; later
    // calls hand over nothing.
    std::vector<std::vector<Bytes>> dispatchBatches;
    // Runs at the end of every dispatch call (a test moves its clock here).
    void (*afterDispatch)() = nullptr;
    // Receives every recorded line as it happens.
    void (*onCall)(const std::string& line) = nullptr;
};

// The script in force and the calls recorded so far.
SimConnectScript& simConnectScript();
std::vector<std::string>& simConnectCalls();

// Forgets the calls and the dispatches made, and puts `script` in force.
void resetSimConnectDouble(const SimConnectScript& script);

// The handle value the double hands out; calls naming it record "handle=ok".
HANDLE scriptedHandle();
