#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvade::testing {

// Lines as a DOS text file holds them: each followed by CR LF.
inline std::string crlfLines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// The DOS full path of a name below a host directory, on C:, the host's root: the
// directory's components keep their host bytes, each / becomes a backslash.
inline std::string dosPathOnC(const std::filesystem::path& directory, std::string_view relative) {
    std::string path = "C:" + directory.string() + "\\" + std::string(relative);
    for (char& byte : path) {
        if (byte == '/') byte = '\\';
    }
    return path;
}

}  // namespace korvade::testing
