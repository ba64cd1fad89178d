#pragma once

#include <chrono>
#include <optional>

namespace korvade::host {

// The run's one clock: monotonic time, and the waits counted on it. The bound on reading
// takes it, and a test gives it a clock of its own and sleeps for none of its waits.
class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;

    // The time since a fixed point in the past.
    virtual std::chrono::milliseconds now() = 0;
    // Waits about this long.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // Waits until the descriptor has a byte to read, the end of its data or an error, for
    // at most the time given, or without one for as long as that takes. True when the
    // descriptor is ready, and when the wait itself failed, which the read that follows
    // reports; false when the time ran out or a signal broke the wait off, which the
    // caller tells apart by asking the time.
    virtual bool waitForBytes(int fd, std::optional<std::chrono::milliseconds> within) = 0;
};

}  // namespace korvade::host
