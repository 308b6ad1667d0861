// What the stand-in writes back, chosen by the options: the open reply, the
// answer to a subscription, and the raw bytes of a fault before or instead of
// them.
#pragma once

#include "hex.h"
#include "options.h"

#include <cstdint>
#include <vector>

struct Outgoing {
    const char* label;  // "open reply", "event", "quit" or "raw"
    Bytes bytes;
};

// In the order in which they are written; empty when nothing is to be sent.
std::vector<Outgoing> answerToOpen(const Options& options);
std::vector<Outgoing> answerToSubscription(const Options& options, std::uint32_t eventId);
