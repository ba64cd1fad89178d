#pragma once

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

}  // namespace korvade
