#include "posix/read_deadline.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "host/joined_text.h"

namespace korvade::host {

namespace {

// The time allowed, as the cause says it: "30 seconds".
std::string timeAllowed(std::chrono::milliseconds within) {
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

void ReadDeadline::start(std::chrono::milliseconds within, std::string_view reading) {
    within_ = within;
    reading_ = reading;
    end_ = clock_.now() + within;
}

bool ReadDeadline::passed() const {
    return end_ && clock_.now() >= *end_;
}

std::optional<ReadDeadline::Overrun> ReadDeadline::waitForBytes(int fd) const {
    for (Overrun overrun = Overrun::stillReading;; overrun = Overrun::waitingForBytes) {
        std::optional<std::chrono::milliseconds> left;
        if (end_) {
            left = *end_ - clock_.now();
            if (*left <= std::chrono::milliseconds::zero()) return overrun;
        }
        if (clock_.waitForBytes(fd, left)) return std::nullopt;
    }
}

HostFailure ReadDeadline::timedOut(int fd, Overrun overrun) const {
    HostFailure failure = translateHostError(ETIMEDOUT, HostCall::read, Target::characterDevice);
    failure.lastFailure.cause = joined(
        {reading_, " may take ", timeAllowed(within_), " in all, and ", overrunOf(fd, overrun)});
    return failure;
}

}  // namespace korvade::host
