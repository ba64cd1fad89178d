#pragma once

#include <cstddef>

namespace korvade::testing {

// While one of these lives, the allocations it names throw std::bad_alloc, so that a
// test can see what the code does when memory runs out. Only one may live at a time.
class FailingAllocations {
  public:
    // Fails every allocation of exactly this many bytes.
    static FailingAllocations ofSize(std::size_t bytes) { return FailingAllocations(bytes, bytes); }
    // Fails every allocation of at least this many bytes.
    static FailingAllocations from(std::size_t bytes) {
        return FailingAllocations(bytes, static_cast<std::size_t>(-1));
    }

    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
    ~FailingAllocations();

  private:
    FailingAllocations(std::size_t smallest, std::size_t largest);
};

}  // namespace korvade::testing
