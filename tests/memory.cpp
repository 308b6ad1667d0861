/*
 * Measures process memory two ways: by summing the in-use blocks of the C runtime heap, and by
 * reading the working set from the OS.
 */
#include "memory.h"

#include <windows.h>

#include <malloc.h>
#include <psapi.h>

std::size_t heapBytesInUse() {
    _HEAPINFO entry{};
    std::size_t total = 0;
    // Any result other than _HEAPOK, including the end of the heap, stops the walk and keeps the
    // sum so far.
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) {
            total += entry._size;
        }
    }
    return total;
}

std::size_t workingSetBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}
