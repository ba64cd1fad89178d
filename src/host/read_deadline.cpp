#include "host/read_deadline.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/system_call.h"

namespace korvade::host {

namespace {

constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;
constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
}

}  // namespace

void ReadDeadline::start(std::chrono::milliseconds within) {
    endNanoseconds_ = monotonicNanoseconds() +
                      static_cast<std::int64_t>(within.count()) * nanosecondsPerMillisecond;
}

bool ReadDeadline::passed() const {
    return endNanoseconds_ && monotonicNanoseconds() >= *endNanoseconds_;
}

bool ReadDeadline::waitForBytes(int fd) const {
    for (;;) {
        int milliseconds = -1;
        if (endNanoseconds_) {
            const std::int64_t left = *endNanoseconds_ - monotonicNanoseconds();
            if (left <= 0) return false;
            // Rounded up, so that a wait that ends early never spins on a timeout of 0.
            milliseconds = static_cast<int>(std::min<std::int64_t>(
                (left + nanosecondsPerMillisecond - 1) / nanosecondsPerMillisecond, INT_MAX));
        }
        pollfd ready{fd, POLLIN, 0};
        const CallResult<int> polled = callOnce([&] { return ::poll(&ready, 1, milliseconds); });
        // A failed poll is no reason to stop: the read that follows reports the descriptor.
        if (polled.failed() && polled.error != EINTR) return true;
        if (polled.value > 0) return true;
    }
}

HostFailure readTimedOut() {
    return translateHostError(ETIMEDOUT, HostCall::read, Target::characterDevice);
}

}  // namespace korvade::host
