#pragma once

#include <string>
#include <vector>

namespace korvade::testing {

// Lines as a DOS text file holds them: each followed by CR LF.
inline std::string crlfLines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// The four sign-on lines, code page 437, as redirected standard output receives them.
inline std::string signOnBytes() {
    const std::string indent(24, ' ');
    const std::string rule(37, '\xCD');
    return crlfLines({
        indent + "\xC9" + rule + "\xBB",
        indent + "\xBA KORVADE V1.0  from Varnelhollow BBS \xBA",
        indent + "\xBA WILDCAT -> RBBS      (555-010-4477) \xBA",
        indent + "\xC8" + rule + "\xBC",
    });
}

}  // namespace korvade::testing
