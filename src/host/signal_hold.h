#pragma once

#include <cstdint>
#include <span>

namespace korvade::host {

// The signals that end the program: interrupt, termination, hang-up and quit. The
// terminal guard answers each of them by putting the terminal back first.
std::span<const int> terminatingSignals();

// The terminating signals held back while a file must not be left half written: one that
// comes meanwhile waits, and once they are let go it ends the program as it would have.
// A hold remembers which of them were held already, and letting go leaves those held.
struct SignalHold {
    std::uint8_t heldBefore = 0;  // one bit per terminating signal, in their order
};
SignalHold holdTerminatingSignals();
void letGoTerminatingSignals(SignalHold hold);

}  // namespace korvade::host
