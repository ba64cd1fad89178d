#include "posix/wait_timer.h"

#include <signal.h>
#include <time.h>

#include <csignal>

namespace korvade::host {

namespace {

// The handler's word to the wait: one timer is armed at a time, by the open in hand.
volatile std::sig_atomic_t budgetSpent = 0;
// A SIGALRM that someone else sent meanwhile, which acts once the wait is over.
volatile std::sig_atomic_t strayAlarm = 0;

extern "C" void onAlarm(int /*signalNumber*/, siginfo_t* info, void* /*context*/) {
    if (info != nullptr && info->si_code == SI_TIMER) {
        budgetSpent = 1;
    } else {
        strayAlarm = 1;
    }
}

constexpr long nanosecondsPerMillisecond = 1'000'000;
// A call begun in the instant after the end, between the look at the flag and the call,
// would miss the one signal; the end therefore comes again this often until the timer
// is disarmed, and ends that call too.
constexpr long endRepeatNanoseconds = 10 * nanosecondsPerMillisecond;

}  // namespace

struct WaitTimer::Armed {
    timer_t timer{};
    struct sigaction actionBefore {};
    sigset_t maskBefore{};
};

WaitTimer::WaitTimer(std::chrono::milliseconds budget) : budget_(budget) {}

bool WaitTimer::arm() {
    if (armed_) return true;
    if (failed_) return false;
    auto armed = std::make_unique<Armed>();
    struct sigaction action {};
    action.sa_sigaction = onAlarm;
    action.sa_flags = SA_SIGINFO;  // and no SA_RESTART: the timer's EINTR ends the wait
    sigemptyset(&action.sa_mask);
    struct sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (::timer_create(CLOCK_MONOTONIC, &event, &armed->timer) != 0) {
        failed_ = true;
        return false;
    }
    budgetSpent = 0;
    strayAlarm = 0;
    ::sigaction(SIGALRM, &action, &armed->actionBefore);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarm, &armed->maskBefore);
    struct itimerspec end {};
    const auto total = budget_.count();
    end.it_value.tv_sec = static_cast<time_t>(total / 1000);
    end.it_value.tv_nsec = static_cast<long>(total % 1000) * nanosecondsPerMillisecond;
    end.it_interval.tv_nsec = endRepeatNanoseconds;
    if (total <= 0) end.it_value.tv_nsec = 1;
    armed_ = std::move(armed);
    if (::timer_settime(armed_->timer, 0, &end, nullptr) != 0) budgetSpent = 1;
    return true;
}

bool WaitTimer::spent() const {
    return failed_ || (armed_ && budgetSpent != 0);
}

WaitTimer::~WaitTimer() {
    if (!armed_) return;
    ::timer_delete(armed_->timer);
    ::sigaction(SIGALRM, &armed_->actionBefore, nullptr);
    ::sigprocmask(SIG_SETMASK, &armed_->maskBefore, nullptr);
    if (strayAlarm != 0) ::raise(SIGALRM);
    budgetSpent = 0;
    strayAlarm = 0;
}

}  // namespace korvade::host
