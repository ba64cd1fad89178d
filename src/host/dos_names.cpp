#include "host/dos_names.h"

#include <algorithm>
#include <cstddef>

namespace korvade::host {

namespace {

constexpr std::size_t baseBytesMax = 8;
constexpr std::size_t extensionBytesMax = 3;

// Bytes that DOS refuses in a name, besides those below 0x20.
constexpr std::string_view forbiddenBytes = "\"+,:;<=>[]|";

char upperAscii(char byte) {
    return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
}

bool forbidden(char byte) {
    return static_cast<unsigned char>(byte) < 0x20 ||
           forbiddenBytes.find(byte) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> shortDosName(std::string_view hostName) {
    if (hostName.empty() || hostName.front() == '.') return std::nullopt;
    std::string name;
    bool hasDot = false;
    std::size_t baseBytes = 0;
    std::size_t extensionBytes = 0;
    for (char byte : hostName) {
        if (forbidden(byte)) return std::nullopt;
        if (byte == '.') {
            if (hasDot) return std::nullopt;
            hasDot = true;
            name.push_back('.');
            continue;
        }
        if (!hasDot && baseBytes == baseBytesMax) {
            hasDot = true;
            name.push_back('.');
        }
        if (!hasDot) {
            ++baseBytes;
        } else if (extensionBytes == extensionBytesMax) {
            continue;
        } else {
            ++extensionBytes;
        }
        name.push_back(upperAscii(byte));
    }
    return name;
}

bool equalFoldingLetters(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right,
                              [](char a, char b) { return upperAscii(a) == upperAscii(b); });
}

}  // namespace korvade::host
