/*
 * Fixes a point on the run's clock at which reading must end, and builds the failure that a read
 * past it reports. The start sets that point once, and the later checks compare the clock with it,
 * so time spent on one descriptor is gone for the next. The failure's wording comes from an fstat
 * made when the time is up, not from anything kept since the open.
 */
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
    // 30000 gives "30 seconds"; 1500 stays "1500 milliseconds", since the division would drop the
    // half second.
    if (count % 1000 == 0) return std::to_string(count / 1000) + " seconds";
    return std::to_string(count) + " milliseconds";
}

std::string bytesText(std::uint64_t count) {
    return joined({std::to_string(count), count == 1 ? " byte" : " bytes"});
}

// What the descriptor did in the time, by what it is and whether bytes came from it.
std::string overrunOf(int fd, std::uint64_t bytesCame) {
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (known && S_ISREG(info.st_mode)) {
        return "this file was still being read: its file system is slow or does not answer, "
               "or the file is far too long";
    }
    if (known && S_ISFIFO(info.st_mode)) {
        if (bytesCame == 0) {
            return "this FIFO or pipe sent no byte in that time: its writer never came, or "
                   "never wrote";
        }
        return joined({"this FIFO or pipe was still being written: its writer sent ",
                       bytesText(bytesCame), " and never closed it, which ends the file"});
    }
    if (known && S_ISCHR(info.st_mode)) {
        if (bytesCame == 0) return "this device sent no byte in that time";
        return "this device was still sending: a device without end, such as /dev/urandom, is "
               "no file to read";
    }
    // Reached by the other kinds, such as a socket, and when fstat fails.
    if (bytesCame == 0) return "no byte came in that time";
    return joined({bytesText(bytesCame), " came in that time, and no end"});
}

}  // namespace

void ReadDeadline::start(std::chrono::milliseconds within, std::string_view reading) {
    within_ = within;
    reading_ = reading;
    end_ = clock_.now() + within;
}

bool ReadDeadline::passed() const {
    // False before start, when there is no end to compare with.
    return end_ && clock_.now() >= *end_;
}

bool ReadDeadline::waitForBytes(int fd) const {
    for (;;) {
        std::optional<std::chrono::milliseconds> left;
        if (end_) {
            // Worked out anew each round, so a wait that ends without bytes cannot stretch the
            // total.
            left = *end_ - clock_.now();
            if (*left <= std::chrono::milliseconds::zero()) return false;
        }
        // A false here is not yet a timeout: the loop looks at the clock again and decides by
        // that.
        if (clock_.waitForBytes(fd, left)) return true;
    }
}

HostFailure ReadDeadline::timedOut(int fd, std::uint64_t bytesCame) const {
    HostFailure failure = translateHostError(ETIMEDOUT, HostCall::read, Target::characterDevice);
    failure.lastFailure.cause = joined(
        {reading_, " may take ", timeAllowed(within_), " in all, and ", overrunOf(fd, bytesCame)});
    return failure;
}

}  // namespace korvade::host
