// What this process holds, measured the ways that work under Wine too (its
// process handle count and private usage read 0 there).
#pragma once

#include <cstddef>

// Bytes the C runtime's heap has handed out and not had back.
std::size_t heapBytesInUse();
// The process's working set, in bytes; 0 when it cannot be read.
std::size_t workingSetBytes();
