#pragma once

#include <cstdint>
#include <string_view>

#include "host/standard_streams.h"

namespace korvade {

// What a command tail asks for. A tail is an option only when it is exactly one of the
// option words; any other tail names the settings file, as on DOS (`korvade -x` looks
// for the file -X).
enum class CommandRequest : std::uint8_t { conversion, help, version, check };

CommandRequest commandRequest(std::string_view commandTail);

// The tail that names the settings file of a check: what follows "--check", which is
// either nothing or one blank and the name.
std::string_view checkedTail(std::string_view commandTail);

// The short usage text that the help options print, lines ended by LF.
std::string_view usageText();
// "korvade " and the project's version, ended by LF.
std::string_view versionText();

// Writes the text of a help or version request to standard output and gives the exit
// status: 0 once the whole text is written, 61 (Disk full) when standard output has no
// room for it, and 57 (Device I/O error) when it fails otherwise (closed, its reader
// gone, an I/O error), so that a script sees that the text never arrived.
int answerRequest(CommandRequest request, host::StandardStreams& streams);

}  // namespace korvade
