/*
 * Replaces the global operator new and delete so that a living FailingAllocations, which sets a
 * shared range of sizes and empties it when destroyed, makes allocations within that range throw.
 */
#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The range of sizes that fail; empty (smallest above largest) when nothing fails.
std::atomic<std::size_t> failSmallest{1};
std::atomic<std::size_t> failLargest{0};

void* allocate(std::size_t bytes) {
    if (bytes >= failSmallest.load() && bytes <= failLargest.load()) throw std::bad_alloc();
    // malloc may answer null for zero bytes, which would look like exhausted memory, so one byte
    // is asked for instead.
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
    throw std::bad_alloc();
}

}  // namespace

namespace korvade::testing {

FailingAllocations::FailingAllocations(std::size_t smallest, std::size_t largest) {
    failSmallest = smallest;
    failLargest = largest;
}

FailingAllocations::~FailingAllocations() {
    failSmallest = 1;
    failLargest = 0;
}

}  // namespace korvade::testing

void* operator new(std::size_t bytes) {
    return allocate(bytes);
}
void* operator new[](std::size_t bytes) {
    return allocate(bytes);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
// The size is not needed, since free finds the block by its address alone.
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
