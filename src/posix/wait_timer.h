#pragma once

#include <chrono>
#include <memory>
#include <type_traits>

#include "posix/system_call.h"

namespace korvade::host {

// One budget of waiting in the kernel's queue: the waits of an open for a lease to be
// given up and for the sharing locks, which a holder that lets go for any moment loses
// to the waiting run at once, as polling never could. The first wait arms a timer for
// the whole budget, set once and never set again; its signal (SIGALRM, installed without
// SA_RESTART, and let through for the time of the waits even where the caller's mask held
// it) interrupts the blocking call, and that EINTR ends the wait for good. Past the end
// the signal comes again at short intervals until the timer is disarmed, so that a call
// begun in the instant after the first one cannot block for ever. Any other signal's EINTR is no
// end: the call is made again within what remains. Nothing is asked of the system until
// a wait is needed, so an open that meets no holder pays for none; the destructor
// disarms the timer and puts the signal's action and mask back.
class WaitTimer {
  public:
    explicit WaitTimer(std::chrono::milliseconds budget);
    ~WaitTimer();
    WaitTimer(const WaitTimer&) = delete;
    WaitTimer& operator=(const WaitTimer&) = delete;

    // Makes a blocking call that fails with -1 and errno until it returns, fails otherwise
    // than by EINTR, or the budget is spent, when it gives EINTR.
    template <typename Call>
    CallResult<std::invoke_result_t<Call&>> wait(Call call) {
        if (!arm()) return {-1, EINTR};
        for (;;) {
            if (spent()) return {-1, EINTR};
            const auto value = call();
            if (value != -1) return {value, 0};
            if (errno != EINTR) return {value, errno};
        }
    }

    // Whether the budget has run out (a timer that could not be armed counts as spent).
    bool spent() const;
    // Whether a wait has armed the timer.
    bool armed() const { return armed_ != nullptr; }

  private:
    bool arm();

    std::chrono::milliseconds budget_;
    // What arming changed, to be put back: the timer, the signal's action and the mask.
    struct Armed;
    std::unique_ptr<Armed> armed_;
    bool failed_ = false;
};

}  // namespace korvade::host
