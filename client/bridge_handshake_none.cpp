// A build with addresses wider than 4 bytes cannot put them in the
// simulator's records, so it never joins the simulator in its process: no
// record is posted, no simulator function is ever stored, and every
// connection works over its link alone.
#include "inprocess.h"

void offerToBridge(Connection&) {}

void openReplyHook(const std::uint8_t*, Connection&, std::uint32_t) {}

extern "C" DWORD WINAPI registerHostFunctions(const void*) {
    return 0;
}
