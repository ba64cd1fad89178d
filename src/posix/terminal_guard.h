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

// When guarded bytes (control sequences) are written to a terminal.
enum class GuardedSequence : std::uint8_t {
    reset,   // on every way out, such as the reset of a scrolling region
    resume,  // when the program goes on after a stop, once the modes that the program
             // had set are back, such as the program's scrolling region
};
// The bytes written to fd at that time; guarding again replaces the earlier bytes.
void guardSequence(int fd, GuardedSequence when, std::string_view bytes);

// Puts back everything guarded on fd now and forgets it.
void releaseGuards(int fd);
// Puts back everything guarded, as at the program's end.
void releaseAllGuards();

// What happened to the terminal since it was last asked.
struct TerminalChanges {
    bool resized = false;  // the window changed its size (SIGWINCH, once watched)
    bool resumed = false;  // the program was stopped and went on; others used the terminal
};
// From now on a change of the window's size is noted.
void watchWindowSize();
// The changes since the last time asked; asking forgets them.
TerminalChanges takeTerminalChanges();

}  // namespace korvade::host
