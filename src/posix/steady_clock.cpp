/*
 * Reads monotonic time in whole milliseconds, sleeps out a full duration despite signals, and
 * waits for input until a signal cuts in.
 */
#include "posix/steady_clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "posix/system_call.h"

namespace korvade::host {

std::chrono::milliseconds SteadyClock::now() {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return std::chrono::seconds(time.tv_sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::nanoseconds(time.tv_nsec));
}

void SteadyClock::pause(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // nanosleep refuses a nanosecond part of a full second or more, so 1500 ms becomes 1 s and
    // 500,000,000 ns.
    timespec remaining{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
    retryInterrupted([&] { return ::nanosleep(&remaining, &remaining); });
}

bool SteadyClock::waitForBytes(int fd, std::optional<std::chrono::milliseconds> within) {
    // A negative wait becomes 0, which polls without blocking; poll would take it as endless, like
    // the -1 for no limit.
    const int milliseconds = within ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                          within->count(), 0, INT_MAX))
                                    : -1;
    pollfd ready{fd, POLLIN, 0};
    const CallResult<int> polled = callOnce([&] { return ::poll(&ready, 1, milliseconds); });
    // A signal ends the wait as false; any other failure counts as ready.
    if (polled.failed()) return polled.error != EINTR;
    return polled.value > 0;
}

}  // namespace korvade::host
