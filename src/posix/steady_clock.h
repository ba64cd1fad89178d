#pragma once

#include <chrono>
#include <optional>

#include "host/monotonic_clock.h"

namespace korvade::host {

// The host's monotonic clock: CLOCK_MONOTONIC, which the C library reads from the vDSO
// without a system call, nanosleep(2) and poll(2).
class SteadyClock : public MonotonicClock {
  public:
    std::chrono::milliseconds now() override;
    void pause(std::chrono::milliseconds duration) override;
    bool waitForBytes(int fd, std::optional<std::chrono::milliseconds> within) override;
};

}  // namespace korvade::host
