#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korvade::host {

// The signals that end the program: interrupt, termination, hang-up and quit. The
// terminal guard answers each of them by putting the terminal back first.
std::span<const int> terminatingSignals();

// Every signal that can be held is held back while a file must not be left empty or half
// written: the terminating ones above, USR1, USR2, ALRM, XCPU, the stops (TSTP, TTIN,
// TTOU), the real-time signals and every other whose default ends or stops the process.
// One that comes meanwhile waits, and once the hold is let go it acts as it would have.
// Only SIGKILL and SIGSTOP, which no process can hold, and a fault of the program itself
// still act at once.
//
// A hold keeps the signal mask it found, so that letting go leaves held what was held
// before.
struct SignalHold {
    // The kernel's mask: 64 signals, or 128 on some architectures.
    std::array<std::uint64_t, 2> maskBefore{};
};
SignalHold holdSignals();
void letGoSignals(SignalHold hold);

}  // namespace korvade::host
