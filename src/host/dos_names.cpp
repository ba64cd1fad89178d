#include "host/dos_names.h"

#include <cstddef>

namespace korvade::host {

namespace {

// The 8.3 rule, byte by byte: put(byte) receives each byte of the short name in turn and
// may stop the walk by returning false. False when the walk was stopped or the entry has
// no DOS name at all.
template <typename Put>
bool shorten(std::string_view hostName, Put put) {
    if (hostName.empty() || hostName.front() == '.') return false;
    bool hasDot = false;
    std::size_t baseBytes = 0;
    std::size_t extensionBytes = 0;
    for (char byte : hostName) {
        if (isForbiddenInName(byte)) return false;
        if (byte == '.') {
            if (hasDot) return false;
            hasDot = true;
            if (!put('.')) return false;
            continue;
        }
        if (!hasDot && baseBytes == baseBytesMax) {
            hasDot = true;
            if (!put('.')) return false;
        }
        if (!hasDot) {
            ++baseBytes;
        } else if (extensionBytes == extensionBytesMax) {
            continue;
        } else {
            ++extensionBytes;
        }
        if (!put(upperCaseAscii(byte))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> shortDosName(std::string_view hostName) {
    std::string name;
    if (!shorten(hostName, [&name](char byte) {
            name.push_back(byte);
            return true;
        })) {
        return std::nullopt;
    }
    return name;
}

bool shortensTo(std::string_view hostName, std::string_view dosName) {
    std::size_t matched = 0;
    const bool whole = shorten(hostName, [&](char byte) {
        if (matched == dosName.size() || upperCaseAscii(dosName[matched]) != byte) return false;
        ++matched;
        return true;
    });
    return whole && matched == dosName.size();
}

Answer answerOf(std::string_view hostName, std::string_view component, Role role) {
    if (hostName == "." || hostName == "..") return Answer::none;
    if (equalFoldingLetters(hostName, component)) return Answer::byName;
    if (role == Role::lastByName || !shortensTo(hostName, component)) return Answer::none;
    return role == Role::directory || role == Role::lastCutName ? Answer::byName
                                                                : Answer::byShortName;
}

}  // namespace korvade::host
