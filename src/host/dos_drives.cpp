#include "host/dos_drives.h"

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

namespace korvade::host {

namespace {

constexpr std::string_view variablePrefix = "KORVADE_DRIVE_";
constexpr std::string_view hostRootPath = "/";

// Whether a root holds a working directory: is it, or an ancestor of it.
bool holds(std::string_view root, std::string_view workingDirectory) {
    if (root == hostRootPath) return workingDirectory.starts_with('/');
    if (!workingDirectory.starts_with(root)) return false;
    return workingDirectory.size() == root.size() || workingDirectory[root.size()] == '/';
}

// The values of the KORVADE_DRIVE_<letter> variables, by the first entry of each name,
// found in one pass over the environment. An environment can hold many long entries, so
// an entry is never measured, and one whose first byte differs is passed over at once.
std::array<std::optional<std::string_view>, DosDrives::driveCount> variableValues(
    const char* const* environment) {
    std::array<std::optional<std::string_view>, DosDrives::driveCount> values{};
    if (environment == nullptr) return values;
    for (const char* const* entry = environment; *entry != nullptr; ++entry) {
        const char* const text = *entry;
        if (text[0] != variablePrefix[0] ||
            std::strncmp(text, variablePrefix.data(), variablePrefix.size()) != 0) {
            continue;
        }
        const char letter = text[variablePrefix.size()];
        if (letter < 'A' || letter > 'Z' || text[variablePrefix.size() + 1] != '=') continue;
        std::optional<std::string_view>& value = values[static_cast<std::size_t>(letter - 'A')];
        if (!value) value = std::string_view(text + variablePrefix.size() + 2);
    }
    return values;
}

}  // namespace

DosDrives::DosDrives() {
    drives_[driveC] = Drive{Kind::mapped, std::string(hostRootPath)};
}

DosDrives DosDrives::fromEnvironment(const char* const* environment, const DirectoryCheck& check) {
    DosDrives drives;
    const std::array<std::optional<std::string_view>, driveCount> values =
        variableValues(environment);
    for (std::uint8_t drive = 0; drive < driveCount; ++drive) {
        const std::optional<std::string_view>& value = values[drive];
        if (!value) continue;
        drives.isDefault_ = false;
        Drive& mapped = drives.drives_[drive];
        mapped = Drive{Kind::unusable, {}};
        // A relative value would hang on the working directory that the drive itself
        // is meant to explain; an empty one is most often a variable left unfilled.
        if (!value->starts_with('/')) continue;
        std::optional<std::string> root = check(std::string(*value));
        if (!root || !root->starts_with('/')) continue;
        while (root->size() > 1 && root->back() == '/') root->pop_back();
        mapped = Drive{Kind::mapped, std::move(*root)};
    }
    return drives;
}

std::optional<std::string_view> DosDrives::hostRoot(char letter) const {
    letter = upperCaseAscii(letter);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    const Drive& drive = drives_[static_cast<std::size_t>(letter - 'A')];
    if (drive.kind != Kind::mapped) return std::nullopt;
    return drive.root;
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
    if (asked.kind == Kind::unusable) return std::string();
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

std::optional<std::string> searchableDirectory(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr),
                                                                &std::free);
    if (!canonical) return std::nullopt;
    struct stat info {};
    if (::stat(canonical.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    if (::faccessat(AT_FDCWD, canonical.get(), X_OK, AT_EACCESS) != 0) return std::nullopt;
    return std::string(canonical.get());
}

std::optional<std::string_view> workingDirectory(std::string& buffer) {
    buffer.resize(std::max<std::size_t>(buffer.capacity(), 256));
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
