#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "host/sharing_locks.h"

namespace korvade::testing {

// A retry clock whose time passes only by the pauses asked for, at once: a test of a
// refused lock sleeps for none of them. Each pause can do what the test wants done
// meanwhile, such as a holder letting go.
class StepClock : public host::RetryClock {
  public:
    std::chrono::milliseconds now() override { return now_; }
    void pause(std::chrono::milliseconds duration) override {
        pauses.push_back(duration);
        now_ += duration;
        if (duringPause) duringPause(pauses.size());
    }

    std::vector<std::chrono::milliseconds> pauses;
    std::function<void(std::size_t pauseNumber)> duringPause;

  private:
    std::chrono::milliseconds now_{123'456};
};

}  // namespace korvade::testing
