#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "host/monotonic_clock.h"

namespace korvade::testing {

// A clock whose time passes only by the waits asked for, at once, and by what the test
// moves it on: a test of a refused lock or of the bound on reading sleeps for none of
// them. Each pause can do what the test wants done meanwhile, such as a holder letting
// go. A wait for bytes takes no time when the descriptor is ready; otherwise the whole
// time given passes, and without a time the wait is the host's, as long as it takes.
class StepClock : public host::MonotonicClock {
  public:
    std::chrono::milliseconds now() override { return now_; }
    void pause(std::chrono::milliseconds duration) override {
        pauses.push_back(duration);
        now_ += duration;
        if (duringPause) duringPause(pauses.size());
    }
    bool waitForBytes(int fd, std::optional<std::chrono::milliseconds> within) override {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, within ? 0 : -1) != 0) return true;
        now_ += *within;
        return false;
    }

    // The time that a step of the test takes, such as a read of a device.
    void advance(std::chrono::milliseconds by) { now_ += by; }

    std::vector<std::chrono::milliseconds> pauses;
    std::function<void(std::size_t pauseNumber)> duringPause;

  private:
    std::chrono::milliseconds now_{123'456};
};

}  // namespace korvade::testing
