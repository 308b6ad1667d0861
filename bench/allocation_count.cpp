// Replaces the global allocation functions with counting ones over malloc.
#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Shared by all threads. Relaxed increments are enough because only the total is read.
std::atomic<std::uint64_t> allocations{0};

void* allocate(std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request becomes one byte, so success still returns a non-null block. Every
    // attempt is counted, including failed ones.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

std::uint64_t allocationCount() {
    return allocations.load();
}

void* operator new(std::size_t size) {
    if (void* block = allocate(size)) {
        return block;
    }
    // A null from `malloc` becomes `bad_alloc` at once; no new-handler is called.
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    // Counted once, through the scalar form.
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

// Every delete form uses `free` to match `malloc` in `allocate`. The sized forms ignore the size.
void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
