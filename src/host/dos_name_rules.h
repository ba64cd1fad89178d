#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The rules of a DOS name, in one place for every layer: the channels apply them when
// they make a full path, the file services when they find that path on the host and
// name a file they create. Pure and header-only, so that the layers above the host side
// and the in-memory doubles use them without a host call.

namespace korvade::host {

// An 8.3 name: at most eight bytes before its dot and three after it.
inline constexpr std::size_t baseBytesMax = 8;
inline constexpr std::size_t extensionBytesMax = 3;

// Bytes that DOS refuses in a name, besides the controls below 20h.
inline constexpr std::string_view forbiddenNameBytes = "\"+,:;<=>[]|";

// Every byte of a name is judged, so the judgement is a table look-up.
inline constexpr std::array<bool, 256> forbiddenInName = [] {
    std::array<bool, 256> forbidden{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) forbidden[byte] = true;
    for (const char byte : forbiddenNameBytes) forbidden[static_cast<unsigned char>(byte)] = true;
    return forbidden;
}();

constexpr bool isForbiddenInName(char byte) {
    return forbiddenInName[static_cast<unsigned char>(byte)];
}

// DOS takes a slash for a backslash between the components of a path.
constexpr bool isPathSeparator(char byte) {
    return byte == '\\' || byte == '/';
}

// The last component of a DOS path: what follows its last separator.
constexpr std::string_view lastComponent(std::string_view fullPath) {
    std::size_t start = fullPath.size();
    while (start > 0 && !isPathSeparator(fullPath[start - 1])) --start;
    return fullPath.substr(start);
}

// DOS upper-cases the ASCII letters of a name; every other byte, the letters of the code
// page above 7Fh too, stands as it is.
constexpr char upperCaseAscii(char byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

constexpr char lowerCaseAscii(char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Names as DOS compares them: ASCII letters folded, every other byte as it stands.
constexpr bool equalFoldingLetters(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (upperCaseAscii(left[index]) != upperCaseAscii(right[index])) return false;
    }
    return true;
}

constexpr bool isAsciiLetter(char byte) {
    return upperCaseAscii(byte) >= 'A' && upperCaseAscii(byte) <= 'Z';
}

// The host name that the program gives a file it makes under a DOS name, where that is
// not the name in lower case: a program on the host that searches for the file by a
// match that tells the cases apart needs the name as it searches for it. Nothing for a
// name made in lower case.
using CaseKeptName = std::optional<std::string> (*)(std::string_view dosName);

// The host name of a file that a run creates: ASCII letters in lower case, every other
// byte as it stands, as doors on the host look for their drop files; or the name that
// caseKept gives it (nullptr: none does).
inline std::string createdHostName(std::string_view dosName, CaseKeptName caseKept) {
    if (caseKept != nullptr) {
        if (std::optional<std::string> kept = caseKept(dosName)) return std::move(*kept);
    }
    std::string name(dosName);
    for (char& byte : name) byte = lowerCaseAscii(byte);
    return name;
}

}  // namespace korvade::host
