#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvade::host {

// The drives A: to Z: on the host, each mapped onto a host directory that is its root,
// the way a DOS emulator mounts host directories as drives. The variable
// KORVADE_DRIVE_<letter> names the root; without its variable C: is the host's root and
// every other letter names no drive. A value that is empty, not absolute or not a
// directory that can be searched leaves its drive unusable: every name on it is then
// found nowhere, and nothing falls back to another directory.
//
// The one pass over the environment that finds the drive variables also finds what the
// sysop should hear of: a variable whose name begins with KORVADE_ in any case but is no
// drive variable (most often a typing slip, KORVADE_DIRVE_D), and each drive variable
// with a bad value, whether the run uses its drive or not. Each is a warning line; why a
// drive has no root is kept for the cause of a failure on it.
//
// The host has one working directory, not one per drive: the current drive is the
// drive whose root holds it (the deepest root when several do), and a drive's current
// directory is the working directory's path below the drive's root.
class DosDrives {
  public:
    static constexpr std::uint8_t driveCount = 26;
    static constexpr std::uint8_t driveC = 2;  // drives count 0 for A, as function 19h does

    // What the check of a drive variable's absolute value found: the canonical path of a
    // host directory that can be searched, or, when the refusal is not empty, why the
    // value is no root ("no such directory"), or when linkRefusal is not empty, the link
    // on the way that the owner rule of link_owners.h does not follow.
    struct CheckedRoot {
        std::string root;
        std::string refusal;
        std::string linkRefusal;
    };
    using DirectoryCheck = std::function<CheckedRoot(const std::string& path)>;

    // C: on the host's root and no other drive: the drives when no variable is set.
    DosDrives();

    // The drives that the variables of an environment ("NAME=VALUE" entries, ended by a
    // null pointer) map. Only upper-case names of exactly one letter count; the first
    // entry of a name wins, as getenv(3) takes it. check judges each absolute value.
    static DosDrives fromEnvironment(const char* const* environment, const DirectoryCheck& check);

    // Whether the drives are the ones of an environment without any drive variable.
    bool isDefault() const { return isDefault_; }

    // The warnings of the environment, each a whole line for standard error, in the
    // environment's order: a name that is no variable korvade reads, then each drive
    // variable with a bad value, by letter.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Why a letter has no host root, for the cause of a failure on it: no drive letter at
    // all, no variable, or the variable's value and why it is no root.
    std::string whyNoRoot(char letter) const;
    // Why function 47h has no answer for drive (0 for A) while the working directory is
    // the one given: the drive has no root, or the working directory cannot be had, lies
    // outside the drive's root, or holds a byte that DOS text cannot carry.
    std::string whyNoCurrentDirectory(std::uint8_t drive,
                                      std::optional<std::string_view> workingDirectory) const;

    // The host root of a drive letter, in either case; nothing when the letter names no
    // drive or an unusable or refused one.
    std::optional<std::string_view> hostRoot(char letter) const;
    // Why a drive's root is refused: its variable, its value, and the link on the way to
    // it that the owner rule does not follow; nothing when it is not refused.
    std::optional<std::string> refusal(char letter) const;

    // Function 19h: the drive of the deepest root that holds the working directory (the
    // first letter among equal roots), or C: when none does or the working directory
    // cannot be had.
    std::uint8_t currentDrive(std::optional<std::string_view> workingDirectory) const;

    // Function 47h for drive (0 for A): the working directory below the drive's root, its
    // components joined by backslashes, the root giving the empty text. Nothing when the
    // drive does not exist, the root does not hold the working directory, or the path
    // below the root holds a byte that DOS text cannot carry (a backslash, which would
    // split a host name in two, or a control byte). An unusable drive answers with its
    // root, so that a relative name on it also fails as path not found.
    std::optional<std::string> currentDirectory(
        std::uint8_t drive, std::optional<std::string_view> workingDirectory) const;

  private:
    enum class Kind : std::uint8_t { none, mapped, unusable, refused };
    struct Drive {
        Kind kind = Kind::none;
        std::string root;  // mapped: absolute, canonical, no closing '/' except for "/"
    };

    // A drive variable whose value is no root: its warning, and why its drive has none.
    [[gnu::cold]] void noteUnusable(std::uint8_t drive, std::string_view value,
                                    std::string_view refusal);

    // Why an unusable drive has no root: its variable, the value and the refusal.
    struct Unusable {
        std::uint8_t drive = 0;
        std::string why;
    };

    std::array<Drive, driveCount> drives_{};
    bool isDefault_ = true;
    std::vector<Unusable> unusable_;
    std::vector<Unusable> refused_;  // why each refused drive is refused, with its variable
    std::vector<std::string> warnings_;
};

// The drives of this process's environment, each value checked on the host.
DosDrives drivesOfThisProcess();

// The DirectoryCheck of the host: the value's canonical path, walked by descriptors and
// its links judged by the owner rule, when that is a directory that the effective user
// may search; otherwise why not.
DosDrives::CheckedRoot searchableDirectory(const std::string& path);

// The process's working directory as an absolute host path; nothing when it has been
// removed or lies outside the process's root.
std::optional<std::string> workingDirectory();

}  // namespace korvade::host
