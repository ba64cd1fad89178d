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

// A drive of a test's own, mapped onto one of its directories: the DOS paths of the files
// below it count their 129 bytes from that directory, not from wherever the system's
// temporary directory lies. No test maps T: for any other reason.
struct TestDrive {
    std::filesystem::path root;

    static constexpr char letter = 'T';
    // The entry that maps the drive in the environment of a run.
    std::string variable() const {
        return std::string("KORVADE_DRIVE_") + letter + "=" + root.string();
    }
    // The DOS full path of a name below a host directory within the root: the components
    // between keep their host bytes, each / becomes a backslash.
    std::string dosPath(const std::filesystem::path& directory, std::string_view relative) const {
        std::string path = std::string(1, letter) + ":\\";
        const std::string below = directory.lexically_relative(root).string();
        if (below != ".") path += below + "\\";
        path += relative;
        for (char& byte : path) {
            if (byte == '/') byte = '\\';
        }
        return path;
    }
    std::string dosPath(std::string_view relative) const { return dosPath(root, relative); }
};

}  // namespace korvade::testing
