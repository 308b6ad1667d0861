// Heap allocations made through operator new in this program, on any
// thread: the library's own allocations all go through it.
#pragma once

#include <cstdint>

std::uint64_t allocationCount();
