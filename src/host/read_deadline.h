#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "host/host_errors.h"

namespace korvade::host {

// The end of the time that reading may take, on the monotonic clock. The clock is read
// through clock_gettime(2), which the C library answers from the vDSO without a system
// call, so the bound costs a run that reads regular files no call.
class ReadDeadline {
  public:
    // From now on, reading must end within the time given; until then it is not bounded.
    void start(std::chrono::milliseconds within);
    bool bounded() const { return endNanoseconds_.has_value(); }
    // Whether the time is up.
    bool passed() const;
    // How the time ran out: while the read waited for bytes, or while bytes still came.
    enum class Overrun : std::uint8_t { waitingForBytes, stillReading };
    // Waits until the descriptor has a byte to read, the end of its data or an error, and
    // at most until the deadline: nothing when the read may go on, otherwise how the
    // time ran out. Without a bound it waits as long as that takes. A FIFO opened without
    // waiting for its writer needs this wait even so: its read would take the writer not
    // yet come for the end.
    std::optional<Overrun> waitForBytes(int fd) const;
    // What a read, or the wait before it, answers when the time is up: a character device
    // that is not ready, whatever the file is, which is how DOS reports a device timeout,
    // with its cause, which says what the descriptor is.
    HostFailure timedOut(int fd, Overrun overrun) const;

  private:
    std::optional<std::int64_t> endNanoseconds_;
    std::chrono::milliseconds within_{0};
};

}  // namespace korvade::host
