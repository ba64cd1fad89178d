#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvade {

// A line for standard error, made safe for the sysop's terminal and log: every byte
// outside 20h to 7Eh (a control, or a byte of code page 437 above 7Fh) becomes \xNN
// with two upper-case hexadecimal digits, whatever its source (a file name, a DOS
// component, a drive variable's value or an environment variable's name); every other
// byte, a backslash too, stands as it is. A DOS path keeps its backslashes readable,
// so the escaping is meant for the eye, not to be undone.
std::string safeDiagnostic(std::string_view bytes);

// The most bytes a line on standard error holds before its LF. logger(1) cuts a line
// into records of 1024 bytes, and the bytes past the cut would start a record of their
// own under the board's tag, a record that a host path or a link's text could forge; the
// rest of the 1024 is left to the record's header.
inline constexpr std::size_t diagnosticLineBytes = 1000;
inline constexpr std::string_view diagnosticCutMark = "...";

// The line as safeDiagnostic makes it, when that fits diagnosticLineBytes; otherwise the
// longest start of the line whose safe form, with "..." after it, fits, so that no \xNN
// is ever cut in two.
std::string safeDiagnosticLine(std::string_view line);

}  // namespace korvade
