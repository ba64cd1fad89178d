#pragma once

#include <cstdint>
#include <string_view>

namespace korvade::host {

// What the program changed on a terminal must be put back however it leaves: at the
// normal end and on a terminating signal (the signal's default action then follows).
// A stop (Ctrl-Z) puts the terminal back too, and the program sets it again when it
// goes on, as the shell that runs meanwhile expects a terminal in its usual state.

// Saves the terminal modes of fd now, to be restored on every way out.
void guardTerminalModes(int fd);
// Bytes (such as control sequences that reset a scrolling region) written to fd on
// every way out. A later call for the same fd replaces the earlier bytes.
void guardResetSequence(int fd, std::string_view bytes);
// Bytes written to fd when the program goes on after a stop, after the modes that the
// program had set are put back (such as the control sequence of a scrolling region).
// A later call for the same fd replaces the earlier bytes.
void guardResumeSequence(int fd, std::string_view bytes);
// Puts back everything guarded on fd now and forgets it.
void releaseGuards(int fd);
// Puts back everything guarded, as at the program's end.
void releaseAllGuards();

// The terminating signals held back while a file must not be left half written: one that
// comes meanwhile waits, and once they are let go it ends the program as it would have,
// putting back everything guarded. A hold remembers which of them were held already.
struct SignalHold {
    std::uint8_t heldBefore = 0;  // one bit per terminating signal
};
SignalHold holdTerminatingSignals();
void letGoTerminatingSignals(SignalHold hold);

// What happened to the terminal since the last call.
struct TerminalChanges {
    bool resized = false;  // the window changed its size (SIGWINCH, once watched)
    bool resumed = false;  // the program was stopped and went on; others used the terminal
};
// From now on a change of the window's size is noted.
void watchWindowSize();
// The changes since the last call; asking forgets them.
TerminalChanges takeTerminalChanges();

}  // namespace korvade::host
