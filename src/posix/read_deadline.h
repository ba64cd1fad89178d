#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_errors.h"
#include "host/monotonic_clock.h"

namespace korvade::host {

// The end of the time that reading may take, on the run's monotonic clock. The file
// services and the device ports share one, so that a read of either counts against the
// same end.
class ReadDeadline {
  public:
    explicit ReadDeadline(MonotonicClock& clock) : clock_(clock) {}

    // From now on, reading must end within the time given; until then it is not bounded.
    // reading says what the bound covers, in the words that begin the cause of a read
    // past it: the caller knows what it reads.
    void start(std::chrono::milliseconds within, std::string_view reading);
    bool bounded() const { return end_.has_value(); }
    // Whether the time is up.
    bool passed() const;
    // Waits until the descriptor has a byte to read, the end of its data or an error, and
    // at most until the deadline: true when the read may go on, false when the time ran
    // out. Without a bound it waits as long as that takes. A FIFO opened without waiting
    // for its writer needs this wait even so: its read would take the writer not yet
    // come for the end.
    bool waitForBytes(int fd) const;
    // What a read, or the wait before it, answers when the time is up: a character device
    // that is not ready, whatever the file is, which is how DOS reports a device timeout,
    // with its cause, which says what the descriptor is and what it did: bytesCame is
    // what the reads of it took since its open, which tells a writer that never wrote
    // from one that never closed.
    HostFailure timedOut(int fd, std::uint64_t bytesCame) const;

  private:
    MonotonicClock& clock_;
    std::optional<std::chrono::milliseconds> end_;
    std::chrono::milliseconds within_{0};
    std::string reading_;
};

}  // namespace korvade::host
