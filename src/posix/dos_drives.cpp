#include "posix/dos_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "host/dos_name_rules.h"
#include "host/host_reason.h"
#include "host/joined_text.h"
#include "posix/link_owners.h"

namespace korvade::host {

namespace {

constexpr std::string_view ownPrefix = "KORVADE_";
constexpr std::string_view variablePrefix = "KORVADE_DRIVE_";
constexpr std::string_view hostRootPath = "/";
constexpr std::string_view warningHead = "korvade: warning: ";

// Whether a root holds a working directory: is it, or an ancestor of it.
inline bool holds(std::string_view root, std::string_view workingDirectory) {
    if (root == hostRootPath) return workingDirectory.starts_with('/');
    if (!workingDirectory.starts_with(root)) return false;
    return workingDirectory.size() == root.size() || workingDirectory[root.size()] == '/';
}

// Whether an entry's name begins with KORVADE_, letters in any case. The comparison
// stops at the entry's end, whose zero byte is no letter of the prefix.
bool beginsWithOwnPrefix(const char* text) {
    for (std::size_t at = 0; at < ownPrefix.size(); ++at) {
        if (upperCaseAscii(text[at]) != ownPrefix[at]) return false;
    }
    return true;
}

// The drive letter that an entry is the variable of: exactly KORVADE_DRIVE_, an
// upper-case letter and the equals sign.
std::optional<std::size_t> driveOfVariable(const char* text) {
    if (std::strncmp(text, variablePrefix.data(), variablePrefix.size()) != 0) return std::nullopt;
    const char letter = text[variablePrefix.size()];
    if (letter < 'A' || letter > 'Z' || text[variablePrefix.size() + 1] != '=') return std::nullopt;
    return static_cast<std::size_t>(letter - 'A');
}

// What the one pass over the environment finds: the values of the KORVADE_DRIVE_<letter>
// variables, by the first entry of each name, and the names of the other entries that
// begin with KORVADE_ in any case.
struct EnvironmentFindings {
    std::array<std::optional<std::string_view>, DosDrives::driveCount> values{};
    bool anyDrive = false;
    std::vector<std::string_view> strayNames;
};

// Whether a byte may be K or k: bit 5 is the letter case of ASCII letters, and the bytes
// besides K and k that this lets through are rejected by the whole comparison.
constexpr bool mayBeLetterK(char byte) {
    return (static_cast<unsigned char>(byte) & 0xDF) == 'K';
}

// An environment can hold many long entries, so an entry is never measured, and one
// whose first byte is not a K in either case is passed over at once.
EnvironmentFindings findOwnVariables(const char* const* environment) {
    EnvironmentFindings found;
    if (environment == nullptr) return found;
    for (const char* const* entry = environment; *entry != nullptr; ++entry) {
        const char* const text = *entry;
        if (!mayBeLetterK(text[0]) || !beginsWithOwnPrefix(text)) continue;
        if (const std::optional<std::size_t> drive = driveOfVariable(text)) {
            std::optional<std::string_view>& value = found.values[*drive];
            if (!value) value = std::string_view(text + variablePrefix.size() + 2);
            found.anyDrive = true;
            continue;
        }
        const std::string_view whole(text);
        found.strayNames.push_back(whole.substr(0, whole.find('=')));
    }
    return found;
}

// Why a value is no root before the host is asked: it must be an absolute path.
std::string relativeValueRefusal(std::string_view value) {
    if (value.empty()) return "not an absolute path (the value is empty)";
    // A shell expands ~ only at the start of a word it reads, never in a value that a
    // service manager or a quoted assignment hands over.
    if (value.starts_with('~')) {
        return "not an absolute path: only a shell expands ~, korvade does not";
    }
    return "not an absolute path";
}

std::string variableName(std::uint8_t drive) {
    return joined({variablePrefix, std::string(1, static_cast<char>('A' + drive))});
}

[[gnu::cold]] std::string strayWarning(std::string_view name) {
    return joined({warningHead, name,
                   " is not a variable korvade reads (the drives are KORVADE_DRIVE_A to "
                   "KORVADE_DRIVE_Z)"});
}

}  // namespace

DosDrives::DosDrives() {
    drives_[driveC] = Drive{Kind::mapped, std::string(hostRootPath)};
}

DosDrives DosDrives::fromEnvironment(const char* const* environment, const DirectoryCheck& check) {
    DosDrives drives;
    const EnvironmentFindings found = findOwnVariables(environment);
    for (const std::string_view name : found.strayNames) {
        drives.warnings_.push_back(strayWarning(name));
    }
    if (!found.anyDrive) return drives;
    for (std::uint8_t drive = 0; drive < driveCount; ++drive) {
        const std::optional<std::string_view>& value = found.values[drive];
        if (!value) continue;
        drives.isDefault_ = false;
        Drive& mapped = drives.drives_[drive];
        mapped = Drive{Kind::unusable, {}};
        // A relative value would hang on the working directory that the drive itself
        // is meant to explain; an empty one is most often a variable left unfilled.
        CheckedRoot checked;
        if (!value->starts_with('/')) {
            checked.refusal = relativeValueRefusal(*value);
        } else {
            checked = check(std::string(*value));
            if (checked.refusal.empty() && checked.linkRefusal.empty() &&
                !checked.root.starts_with('/')) {
                checked.refusal = "not an absolute path once its links are followed";
            }
        }
        if (!checked.refusal.empty()) {
            drives.noteUnusable(drive, *value, checked.refusal);
            continue;
        }
        // A run as root would write where another account's link leads: every name on the
        // drive is refused, with the link in the cause.
        if (!checked.linkRefusal.empty()) {
            mapped = Drive{Kind::refused, {}};
            drives.refused_.push_back(Unusable{
                drive, joined({variableName(drive), "=", *value, ": ", checked.linkRefusal})});
            continue;
        }
        std::string& root = checked.root;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        mapped = Drive{Kind::mapped, std::move(root)};
    }
    return drives;
}

void DosDrives::noteUnusable(std::uint8_t drive, std::string_view value, std::string_view refusal) {
    std::string why = joined({variableName(drive), "=", value, ": ", refusal});
    warnings_.push_back(joined({warningHead, why}));
    unusable_.push_back(Unusable{drive, std::move(why)});
}

std::string DosDrives::whyNoRoot(char letter) const {
    letter = upperCaseAscii(letter);
    const std::string_view shown(&letter, 1);
    if (letter < 'A' || letter > 'Z') {
        return joined({shown, ": is no drive: the drives are A: to Z:"});
    }
    const auto drive = static_cast<std::uint8_t>(letter - 'A');
    if (drives_[drive].kind == Kind::refused) return *refusal(letter);
    for (const Unusable& bad : unusable_) {
        if (bad.drive == drive) return bad.why;
    }
    return joined(
        {"drive ", shown, ": is not mapped: set ", variableName(drive), " to its host directory"});
}

std::string DosDrives::whyNoCurrentDirectory(
    std::uint8_t drive, std::optional<std::string_view> workingDirectory) const {
    if (drive >= driveCount) {
        return joined({"drive number ", std::to_string(drive + 1), " is no drive"});
    }
    const char letter = static_cast<char>('A' + drive);
    const std::string_view shown(&letter, 1);
    const Drive& asked = drives_[drive];
    if (asked.kind != Kind::mapped) return whyNoRoot(letter);
    // Without its variable C: is the host's root, which a sysop who thinks of the
    // emulator's C: does not expect.
    const std::string_view rootByDefault =
        isDefault_ ? "; C: is / because no KORVADE_DRIVE_C is set" : "";
    if (!workingDirectory) {
        return joined(
            {"the working directory cannot be had (it was removed, or lies outside "
             "the process's root), so a name without a directory has none to start "
             "from",
             rootByDefault});
    }
    if (!holds(asked.root, *workingDirectory)) {
        return joined({"the working directory ", *workingDirectory, " is outside ", shown,
                       ":'s root ", asked.root, ", so a name on ", shown,
                       ": without a directory has none to start from"});
    }
    return joined({"the working directory ", *workingDirectory,
                   " holds a backslash or a control byte below ", shown, ":'s root ", asked.root,
                   ", which no DOS directory name carries", rootByDefault});
}

std::optional<std::string_view> DosDrives::hostRoot(char letter) const {
    letter = upperCaseAscii(letter);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    const Drive& drive = drives_[static_cast<std::size_t>(letter - 'A')];
    if (drive.kind != Kind::mapped) return std::nullopt;
    return drive.root;
}

std::optional<std::string> DosDrives::refusal(char letter) const {
    letter = upperCaseAscii(letter);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    const auto drive = static_cast<std::uint8_t>(letter - 'A');
    for (const Unusable& refused : refused_) {
        if (refused.drive == drive) return refused.why;
    }
    return std::nullopt;
}

std::uint8_t DosDrives::currentDrive(std::optional<std::string_view> workingDirectory) const {
    if (!workingDirectory) return driveC;
    std::optional<std::uint8_t> deepest;
    for (std::uint8_t drive = 0; drive < driveCount; ++drive) {
        const Drive& candidate = drives_[drive];
        if (candidate.kind != Kind::mapped || !holds(candidate.root, *workingDirectory)) continue;
        // Roots that hold one directory lie one inside the other: the longer is deeper.
        if (!deepest || candidate.root.size() > drives_[*deepest].root.size()) deepest = drive;
    }
    return deepest.value_or(driveC);
}

std::optional<std::string> DosDrives::currentDirectory(
    std::uint8_t drive, std::optional<std::string_view> workingDirectory) const {
    if (drive >= driveCount) return std::nullopt;
    const Drive& asked = drives_[drive];
    if (asked.kind == Kind::none) return std::nullopt;
    if (asked.kind == Kind::unusable || asked.kind == Kind::refused) return std::string();
    if (!workingDirectory || !holds(asked.root, *workingDirectory)) return std::nullopt;
    std::string_view below = workingDirectory->substr(asked.root.size());
    below.remove_prefix(std::min(below.find_first_not_of('/'), below.size()));
    if (std::any_of(below.begin(), below.end(), [](char byte) {
            return byte == '\\' || static_cast<unsigned char>(byte) < 0x20;
        })) {
        return std::nullopt;
    }
    std::string directory(below);
    std::replace(directory.begin(), directory.end(), '/', '\\');
    return directory;
}

DosDrives drivesOfThisProcess() {
    return DosDrives::fromEnvironment(environ, searchableDirectory);
}

DosDrives::CheckedRoot searchableDirectory(const std::string& path) {
    LinkJudgement walked = walkHostPath(path);
    if (walked.kind == LinkJudgement::Kind::refused) return {{}, {}, std::move(walked.cause)};
    if (walked.kind == LinkJudgement::Kind::failed) {
        if (walked.hostError == ENOENT) return {{}, "no such directory", {}};
        if (walked.hostError == ENOTDIR) return {{}, "not a directory", {}};
        return {{}, joined({"cannot be reached: ", hostReason(walked.hostError)}), {}};
    }
    const WalkedEntry& root = walked.target;
    if (!S_ISDIR(root.info.st_mode)) return {{}, "not a directory", {}};
    if (::faccessat(root.directory.get(), root.name.c_str(), X_OK, AT_EACCESS) != 0) {
        return {{}, joined({"cannot be searched: ", hostReason(errno)}), {}};
    }
    if (root.name == ".") return {root.path, {}, {}};
    return {joined({root.path, root.path.ends_with('/') ? "" : "/", root.name}), {}, {}};
}

std::optional<std::string> workingDirectory() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.data()));
    // Linux marks a directory outside the process's root with "(unreachable)".
    if (buffer.empty() || buffer.front() != '/') return std::nullopt;
    return buffer;
}

}  // namespace korvade::host
