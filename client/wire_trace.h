// What the opt-in trace says of the messages and requests that cross the
// wire: a line each, only while the trace is on.
#pragma once

#include "requests.h"

#include <cstdint>

// Tells the trace of a message that arrived from `source`.
void traceMessage(const char* source, const std::uint8_t* bytes, std::uint32_t length);
// Tells the trace of a request built in `block` and about to leave.
void traceRequest(RequestType type, const std::uint8_t* block);
