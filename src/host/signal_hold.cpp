/*
 * Blocks the terminating signals and later unblocks only those that the hold itself added, so
 * holds can nest if let go in reverse order.
 */
#include "host/signal_hold.h"

#include <signal.h>

#include <array>
#include <cstddef>

namespace korvade::host {

namespace {

// The position here is the bit in heldBefore, whose 8 bits allow at most eight signals.
constexpr std::array terminating{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

std::span<const int> terminatingSignals() {
    return terminating;
}

SignalHold holdTerminatingSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : terminating) sigaddset(&held, signalNumber);
    sigset_t previous;
    sigemptyset(&previous);
    ::sigprocmask(SIG_BLOCK, &held, &previous);
    SignalHold hold;
    for (std::size_t index = 0; index < terminating.size(); ++index) {
        // With SIGTERM blocked beforehand, index 1 sets heldBefore to 2, and letting go unblocks
        // the other three.
        if (sigismember(&previous, terminating[index]) == 1) {
            hold.heldBefore = static_cast<std::uint8_t>(hold.heldBefore | (1U << index));
        }
    }
    return hold;
}

void letGoTerminatingSignals(SignalHold hold) {
    sigset_t letGo;
    sigemptyset(&letGo);
    for (std::size_t index = 0; index < terminating.size(); ++index) {
        if ((hold.heldBefore & (1U << index)) == 0) sigaddset(&letGo, terminating[index]);
    }
    ::sigprocmask(SIG_UNBLOCK, &letGo, nullptr);
}

}  // namespace korvade::host
