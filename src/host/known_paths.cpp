#include "host/known_paths.h"

#include <algorithm>

#include "host/dos_name_rules.h"

namespace korvade::host {

namespace {

constexpr std::size_t driveSeparator = 2;  // "C:\": the root's separator

bool sameDosByte(char left, char right, bool exactBytes) {
    if (isPathSeparator(left) && isPathSeparator(right)) return true;
    return exactBytes ? left == right : upperCaseAscii(left) == upperCaseAscii(right);
}

}  // namespace

void KnownPaths::knowWorkingDirectory(char drive, std::string_view hostRoot,
                                      std::string_view hostDirectory) {
    // The part below the drive's root; the root itself holds no directory to know.
    const std::size_t rootBytes = hostRoot.size() - (hostRoot.ends_with('/') ? 1 : 0);
    const std::string_view below = hostDirectory.substr(std::min(rootBytes, hostDirectory.size()));
    // Every relative name asks for the working directory again; while it stays the same
    // and the last path went through it, the directories known already begin with it.
    if (workingDirectories_ > 0 && directories_.size() >= workingDirectories_ &&
        hostDirectory == workingDirectory_ && path_[0] == drive) {
        const Directory& deepest = directories_[workingDirectories_ - 1];
        if (deepest.exactBytes && deepest.dosEnd == driveSeparator + below.size()) return;
    }
    workingDirectory_.assign(hostDirectory);
    workingDirectories_ = 0;
    directories_.clear();
    if (!hostDirectory.starts_with(hostRoot.substr(0, rootBytes)) || below.size() <= 1 ||
        below.front() != '/') {
        return;
    }
    // The DOS path is the host's below the root, byte for byte, with a backslash for every
    // slash.
    path_.assign({drive, ':'});
    path_.append(below);
    std::replace(path_.begin() + driveSeparator, path_.end(), '/', '\\');
    hostPath_.assign(hostDirectory);
    for (std::size_t at = below.find('/', 1);; at = below.find('/', at + 1)) {
        const std::size_t end = at == std::string_view::npos ? below.size() : at;
        directories_.push_back(Directory{driveSeparator + end, rootBytes + end, true});
        if (at == std::string_view::npos) break;
    }
    workingDirectories_ = directories_.size();
}

KnownPaths::WalkStart KnownPaths::follow(std::string_view fullPath) {
    // The path shares a directory when a separator follows it there and the bytes up to
    // it spell the last path's, the working directory's exactly.
    std::size_t shared = 0;
    std::size_t compared = 0;
    for (const Directory& directory : directories_) {
        if (fullPath.size() <= directory.dosEnd || !isPathSeparator(fullPath[directory.dosEnd]))
            break;
        while (compared < directory.dosEnd &&
               sameDosByte(fullPath[compared], path_[compared], directory.exactBytes)) {
            ++compared;
        }
        if (compared < directory.dosEnd) break;
        ++shared;
    }
    directories_.resize(shared);
    path_.assign(fullPath);
    if (shared == 0) {
        hostPath_.clear();
        return WalkStart{driveSeparator, {}};
    }
    hostPath_.resize(directories_.back().hostEnd);
    return WalkStart{directories_.back().dosEnd, hostPath_};
}

void KnownPaths::add(std::size_t dosEnd, std::string_view hostPath) {
    hostPath_.assign(hostPath);
    directories_.push_back(Directory{dosEnd, hostPath.size(), false});
}

}  // namespace korvade::host
