// A build with addresses wider than 4 bytes cannot put them in the
// simulator's records, so it never joins the simulator in its process: no
// record is posted or read, no simulator function is ever stored, and every
// connection works over its link alone.
#include "bridge.h"

void InProcessBridge::offer(bool, const BridgeEntryPoints&) {}

void InProcessBridge::onOpenReply(const std::uint8_t*, std::uint32_t, std::uint32_t) {}

HostRecord readHostRecord(const void*) {
    return {};
}
