// The full-path rules over arbitrary names: a result is a well-formed path (the drive,
// a colon, a separator, upper-cased 8.3 components, at most 129 bytes) or the failure
// the rules name (68 for a relative name on a drive without a current directory,
// otherwise 64). Beyond that: letter case never matters, a full path expands to itself,
// and a name made only of plain components gives exactly the upper-cased name behind
// the drive and directory, shortened to 8.3.
//
// Input: byte 0 picks the current drive and its directory, the rest is the name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/memory_file_services.h"
#include "textio/full_path.h"
#include "textio/run_error.h"

namespace {

using korvade::FullPath;
using korvade::RunError;

constexpr std::size_t longestPath = 129;

[[noreturn]] void fail(const char* what, std::string_view name) {
    std::fprintf(stderr, "property broken: %s; name of %zu bytes:", what, name.size());
    for (unsigned char byte : name) std::fprintf(stderr, " %02X", byte);
    std::fprintf(stderr, "\n");
    std::abort();
}

struct Outcome {
    std::optional<FullPath> path;
    int error = 0;
};

// Current directories that are themselves valid: the root, one and two components, and
// one close to the length limit.
struct Drives {
    std::uint8_t current = 2;  // 0 = A
    std::string directoryC;
    std::string directoryD = "WORK";
};

Drives drivesFor(unsigned char selector) {
    static const char* const directories[] = {
        "", "BOARD", "BOARD\\NODE1",
        "BOARDS\\WILDCAT.4\\NODE.1\\DOORS\\RBBS\\DATA.X\\ABCDEFGH.IJK\\Q",
        ("ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\"
         "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFG")};
    Drives drives;
    drives.directoryC = directories[selector % 5];
    drives.current = (selector & 0x80) != 0 ? 3 : 2;
    return drives;
}

Outcome expand(std::string_view name, const Drives& drives) {
    korvade::testing::MemoryFileServices files;
    files.setCurrentDirectory(3, drives.directoryC);
    files.setCurrentDirectory(4, drives.directoryD);
    files.setCurrentDrive(drives.current);
    Outcome outcome;
    try {
        outcome.path = korvade::expandAskingFileSystem(name, files);
    } catch (const RunError& failure) {
        outcome.error = failure.number();
    }
    return outcome;
}

bool isLower(char byte) {
    return byte >= 'a' && byte <= 'z';
}
char upper(char byte) {
    return isLower(byte) ? static_cast<char>(byte - 'a' + 'A') : byte;
}
bool isSeparator(char byte) {
    return byte == '\\' || byte == '/';
}
bool isRefused(unsigned char byte) {
    return byte < 0x20 ||
           std::string_view("\"+,:;<=>[]|").find(static_cast<char>(byte)) != std::string_view::npos;
}

std::string upperName(std::string_view name) {
    std::string folded(name);
    for (char& byte : folded) byte = upper(byte);
    return folded;
}

// Drive, colon, separator, then components that the rules could have made.
void checkWellFormed(const FullPath& full, std::string_view name) {
    const std::string& path = full.path;
    if (path.size() > longestPath) fail("full path longer than 129 bytes", name);
    if (path.size() < 3 || path[1] != ':' || !isSeparator(path[2])) {
        fail("full path does not start with drive, colon and separator", name);
    }
    std::vector<std::string_view> components;
    std::size_t start = 3;
    for (std::size_t at = 3; at <= path.size(); ++at) {
        if (at == path.size() || isSeparator(path[at])) {
            components.push_back(std::string_view(path).substr(start, at - start));
            start = at + 1;
        }
    }
    for (std::string_view component : components) {
        for (char byte : component) {
            if (isRefused(static_cast<unsigned char>(byte)))
                fail("refused byte in full path", name);
            if (isLower(byte)) fail("lower-case letter in full path", name);
        }
        if (component.empty()) continue;
        if (component.front() == '.') fail("component starting with a dot", name);
        const std::size_t dot = component.find('.');
        if (dot == std::string_view::npos) {
            if (component.size() > 8) fail("component of more than eight bytes", name);
            continue;
        }
        if (component.find('.', dot + 1) != std::string_view::npos) fail("two dots", name);
        if (dot > 8) fail("base name of more than eight bytes", name);
        if (component.size() - dot - 1 > 3) fail("extension of more than three bytes", name);
    }
    const std::string_view last = components.empty() ? std::string_view() : components.back();
    const bool pattern = last.find_first_of("*?") != std::string_view::npos;
    if (pattern != full.lastIsPattern) fail("pattern flag disagrees with the last component", name);
}

// A name of plain components (letters, digits and a few marks, at most one dot, not at
// the start) and separators: the exact result, or nothing when the name is not plain.
std::optional<std::string> plainExpansion(std::string_view name, const Drives& drives) {
    std::string path;
    std::string_view rest = name;
    std::uint8_t drive = drives.current;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char letter = upper(rest[0]);
        if (letter != 'C' && letter != 'D') return std::nullopt;
        drive = static_cast<std::uint8_t>(letter - 'A');
        rest.remove_prefix(2);
    }
    path.push_back(static_cast<char>('A' + drive));
    path.push_back(':');
    if (rest.empty() || !isSeparator(rest.front())) {
        const std::string& directory = drive == 2 ? drives.directoryC : drives.directoryD;
        path.push_back('\\');
        path += directory;
        if (!directory.empty() && directory.back() != '\\') path.push_back('\\');
    }
    std::string component;
    const auto flush = [&]() -> bool {
        if (component.empty()) return true;
        if (component.front() == '.') return false;
        const std::size_t dot = component.find('.');
        if (dot == std::string::npos) {
            path += component.substr(0, 8);
            if (component.size() > 8) path += "." + component.substr(8, 3);
        } else {
            if (dot > 8 || component.find('.', dot + 1) != std::string::npos) return false;
            path += component.substr(0, dot + 1) + component.substr(dot + 1, 3);
        }
        component.clear();
        return true;
    };
    for (char byte : rest) {
        if (isSeparator(byte)) {
            if (!flush()) return std::nullopt;
            path.push_back(byte);
            continue;
        }
        const bool plain = (byte >= 'A' && byte <= 'Z') || isLower(byte) ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' ||
                           byte == '$' || byte == '#' || byte == '.';
        if (!plain) return std::nullopt;
        component.push_back(upper(byte));
    }
    if (!flush()) return std::nullopt;
    return path;
}

bool sameOutcome(const Outcome& left, const Outcome& right) {
    if (left.error != right.error || left.path.has_value() != right.path.has_value()) return false;
    return !left.path || (left.path->path == right.path->path &&
                          left.path->lastIsPattern == right.path->lastIsPattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Drives drives = drivesFor(data[0]);
    const std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome outcome = expand(name, drives);

    // The drive byte is taken whatever it is; a NUL in the first two bytes makes the
    // drive question one of taste, so only the general rules are held to there.
    const bool nulInDrive = name.substr(0, 2).find('\0') != std::string_view::npos;
    const bool drivePrefix = name.size() >= 2 && name[1] == ':';
    const std::string_view afterDrive = drivePrefix ? name.substr(2) : name;
    const bool relative = afterDrive.empty() || !isSeparator(afterDrive.front());
    const char driveLetter = drivePrefix ? upper(name[0]) : static_cast<char>('A' + drives.current);
    const bool driveHasDirectory = driveLetter == 'C' || driveLetter == 'D';

    if (outcome.path) {
        checkWellFormed(*outcome.path, name);
        if (!nulInDrive && outcome.path->path[0] != driveLetter) fail("wrong drive letter", name);
        // A full path is its own expansion.
        const Outcome again = expand(outcome.path->path, drives);
        if (!sameOutcome(outcome, again)) fail("full path does not expand to itself", name);
    } else if (outcome.error != 64 && outcome.error != 68) {
        fail("failure other than 64 or 68", name);
    }
    if (!nulInDrive) {
        if (relative && !driveHasDirectory && outcome.error != 68) {
            fail("relative name on a drive without a directory did not give 68", name);
        }
        if (outcome.error == 68 && !(relative && !driveHasDirectory)) {
            fail("68 for a drive that has a directory", name);
        }
    }
    // Letter case never matters.
    if (!sameOutcome(outcome, expand(upperName(name), drives))) {
        fail("upper-cased name expands differently", name);
    }
    // Plain names: the exact path, or 64 when it would pass 129 bytes.
    if (const std::optional<std::string> expected = plainExpansion(name, drives)) {
        if (expected->size() <= longestPath) {
            if (!outcome.path || outcome.path->path != *expected)
                fail("plain name expanded wrongly", name);
        } else if (outcome.error != 64) {
            fail("plain name past 129 bytes did not give 64", name);
        }
    }
    return 0;
}
