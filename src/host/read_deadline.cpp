/*
 * Bounds reading by one fixed end on the monotonic clock. start sets that end, and passed and
 * waitForBytes measure against it, so several reads share one allowance instead of each getting
 * its own. timedOut turns an overrun into the failure to report, worded by what fstat says the
 * descriptor is.
 */
#include "host/read_deadline.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>

#include "host/system_call.h"

namespace korvade::host {

namespace {

constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;
constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

// Setting the system's clock does not move this one, so a deadline neither jumps nor stretches.
// The seconds are widened before the multiplication, which would overflow 32 bits after two
// seconds.
std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
}

// The time allowed, as the cause says it: "30 seconds".
std::string timeAllowed(std::chrono::milliseconds within) {
    // 30000 gives "30 seconds", 1500 gives "1500 milliseconds": nothing is rounded away.
    const auto count = within.count();
    if (count % 1000 == 0) return std::to_string(count / 1000) + " seconds";
    return std::to_string(count) + " milliseconds";
}

// What the descriptor was doing when the time ran out, by what it is.
std::string_view overrunOf(int fd, ReadDeadline::Overrun overrun) {
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (overrun == ReadDeadline::Overrun::waitingForBytes) {
        if (known && S_ISFIFO(info.st_mode)) {
            return "this FIFO or pipe sent no byte in that time: its writer never came, or "
                   "never wrote";
        }
        if (known && S_ISCHR(info.st_mode)) return "this device sent no byte in that time";
        return "no byte came in that time";
    }
    if (known && S_ISREG(info.st_mode)) {
        return "this file was still being read: its file system is slow or does not answer, "
               "or the file is far too long";
    }
    return "this device was still sending: a device without end, such as /dev/urandom, is "
           "no file to read";
}

}  // namespace

void ReadDeadline::start(std::chrono::milliseconds within) {
    within_ = within;
    // A second start replaces the end and counts from its own call.
    endNanoseconds_ = monotonicNanoseconds() +
                      static_cast<std::int64_t>(within.count()) * nanosecondsPerMillisecond;
}

bool ReadDeadline::passed() const {
    return endNanoseconds_ && monotonicNanoseconds() >= *endNanoseconds_;
}

std::optional<ReadDeadline::Overrun> ReadDeadline::waitForBytes(int fd) const {
    // Time already up on the first pass ran out between reads, so bytes were still coming; after a
    // poll that brought nothing, it ran out waiting.
    for (Overrun overrun = Overrun::stillReading;; overrun = Overrun::waitingForBytes) {
        // poll takes -1 as no timeout, which is the wait without a bound.
        int milliseconds = -1;
        if (endNanoseconds_) {
            // With 1,500,000 ns left, poll gets 2 ms. A wait cut to INT_MAX ms just leads to
            // another pass.
            const std::int64_t left = *endNanoseconds_ - monotonicNanoseconds();
            if (left <= 0) return overrun;
            // Rounded up, so that a wait that ends early never spins on a timeout of 0.
            milliseconds = static_cast<int>(std::min<std::int64_t>(
                (left + nanosecondsPerMillisecond - 1) / nanosecondsPerMillisecond, INT_MAX));
        }
        pollfd ready{fd, POLLIN, 0};
        const CallResult<int> polled = callOnce([&] { return ::poll(&ready, 1, milliseconds); });
        // A failed poll is no reason to stop: the read that follows reports the descriptor.
        if (polled.failed() && polled.error != EINTR) return std::nullopt;
        // End of data and errors also count as ready. A timeout or an interrupting signal goes
        // round again with the time left measured anew.
        if (polled.value > 0) return std::nullopt;
    }
}

HostFailure ReadDeadline::timedOut(int fd, Overrun overrun) const {
    HostFailure failure = translateHostError(ETIMEDOUT, HostCall::read, Target::characterDevice);
    // within_ is the whole allowance given to start, not what was left of it.
    failure.lastFailure.cause = "reading the settings file and the caller file may take " +
                                timeAllowed(within_) + " in all, and " +
                                std::string(overrunOf(fd, overrun));
    return failure;
}

}  // namespace korvade::host
