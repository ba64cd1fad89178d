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

}  // namespace korvade::testing
