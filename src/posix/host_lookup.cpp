#include "posix/host_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "host/dos_name_rules.h"
#include "host/dos_names.h"
#include "host/host_reason.h"
#include "host/joined_text.h"
#include "posix/accounts.h"
#include "posix/lookup_causes.h"
#include "posix/system_call.h"

namespace korvade::host {

namespace {

constexpr std::uint8_t driveNumberDefault = 0;  // function 47h: 0 is the current drive
// A directory that the walk lists, and one it only passes through to another.
constexpr int listedDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK;
constexpr int passedDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;

void appendHost(std::string& path, std::string_view name) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
}

Resolved failedWith(HostFailure failure) {
    Resolved resolved;
    resolved.failure = std::move(failure);
    return resolved;
}

Resolved failedWith(std::uint16_t code, std::string cause) {
    return failedWith(HostFailure::ofCode(code, std::move(cause)));
}

Role roleOf(const Component& component, Intent intent) {
    if (!component.last) return Role::directory;
    switch (intent) {
        case Intent::readingShortNameToo:
            return Role::lastShortNameToo;
        case Intent::readingCutName:
            return Role::lastCutName;
        case Intent::reading:
        case Intent::writing:
        case Intent::creating:
            break;
    }
    return Role::lastByName;
}

bool isReading(Intent intent) {
    return intent == Intent::reading || intent == Intent::readingShortNameToo ||
           intent == Intent::readingCutName;
}

// The entries that answer to a component, counted: a DOS name must name exactly one host
// entry, or the open could reach another file than the one meant (an upper-case twin
// planted beside the real file, or the neighbour of a long name that shortens alike).
class Tally {
  public:
    void add(const DirectoryListing::Entry& entry) {
        if (++count_ > 1) return;
        entry_ = entry;
    }
    bool empty() const { return count_ == 0; }
    bool ambiguous() const { return count_ > 1; }
    FoundEntry result() const {
        if (count_ == 0) return FoundEntry{};
        if (count_ > 1) return FoundEntry{Outcome::ambiguous, {}, 0, 0, 0};
        return FoundEntry{Outcome::found, std::string(entry_.name), entry_.type, entry_.inode, 0};
    }

  private:
    unsigned count_ = 0;
    DirectoryListing::Entry entry_;
};

// The kept listing of the directory judges every entry of a component, which is not
// empty; the directory is listed at its first lookup.
FoundEntry findEntry(KeptDirectory& directory, std::string_view component, Role role) {
    if (directory.listed().error() != 0) {
        return FoundEntry{Outcome::failed, {}, 0, 0, directory.listing.error()};
    }
    Tally byName;       // bytes or letters folded; for a directory, its 8.3 name too
    Tally byShortName;  // last component by its 8.3 name too: only the 8.3 name
    std::optional<FoundEntry> failed;
    const char firstByte = upperCaseAscii(component.front());
    directory.listing.forEach([&](const DirectoryListing::Entry& entry) {
        // A board's directories can hold many entries. Every way of answering keeps the
        // entry's first byte, letters folded, so an entry that begins otherwise is passed
        // over before it is compared.
        if (upperCaseAscii(entry.name[0]) != firstByte) return true;
        const Answer answer = answerOf(entry.name, component, role);
        if (answer == Answer::none) return true;
        if (role == Role::directory) {
            const EntryKind kind = kindOf(directory.fd.get(), entry);
            if (kind.hostError != 0) {
                failed = FoundEntry{Outcome::failed, std::string(entry.name), 0, 0, kind.hostError};
                return false;
            }
            if (!kind.isDirectory) return true;
        }
        (answer == Answer::byName ? byName : byShortName).add(entry);
        return !byName.ambiguous();
    });
    if (failed) return std::move(*failed);
    return byName.empty() ? byShortName.result() : byName.result();
}

[[gnu::cold]] Resolved failedWithEmptyComponent() {
    return failedWith(dos::pathNotFound,
                      "two separators in a row leave a directory of the name unnamed");
}

// A directory that could not be opened to be listed, as its listing fails.
[[gnu::cold]] HostFailure unlisted(const std::string& hostPath, int hostError) {
    HostFailure failure = translateHostError(hostError, HostCall::directoryLookup, Target::disk);
    failure.lastFailure.cause = joined({"cannot list ", hostPath, ": ", hostReason(hostError)});
    if (hostError == EACCES || hostError == EPERM) {
        failure.lastFailure.cause.append(permissionPicture(hostPath));
    }
    return failure;
}

[[gnu::cold]] HostFailure changedDirectory(const std::string& hostPath, std::string_view change) {
    return HostFailure::ofCode(dos::accessDenied, joined({hostPath, " ", change}));
}

// An entry whose listing gives no type, or says it is a link, is looked at.
bool mayBeLink(unsigned char listedType) {
    return listedType == DT_LNK || listedType == DT_UNKNOWN;
}

}  // namespace

const DirectoryListing& KeptDirectory::listed() {
    if (listing.wasRead()) return listing;
    if (std::exchange(listAgain, false)) ::lseek(fd.get(), 0, SEEK_SET);
    listing.read(fd.get());
    return listing;
}

EntryKind kindOf(int directory, const DirectoryListing::Entry& entry) {
    if (entry.type == DT_DIR) return EntryKind{true, 0};
    if (!mayBeLink(entry.type)) return EntryKind{false, 0};
    const std::string name(entry.name);
    struct stat info {};
    const CallResult<int> result =
        callOnce([&] { return ::fstatat(directory, name.c_str(), &info, 0); });
    if (!result.failed()) return EntryKind{S_ISDIR(info.st_mode), 0};
    if (result.error == ENOENT || result.error == ENOTDIR || result.error == ELOOP) {
        return EntryKind{false, 0};
    }
    return EntryKind{false, result.error};
}

// The working directory does not change during a run: it is asked once.
const std::optional<std::string>& HostLookup::workingPath() {
    if (!workingPath_) workingPath_ = workingDirectory();
    return *workingPath_;
}

std::uint8_t HostLookup::currentDrive() {
    // Without a drive variable, C: on the host's root holds every working directory.
    if (drives_.isDefault()) return DosDrives::driveC;
    return drives_.currentDrive(workingPath());
}

// Function 47h's drive number: 0 for the current drive, 1 for A.
std::uint8_t HostLookup::driveOfNumber(std::uint8_t driveNumber) {
    return driveNumber == driveNumberDefault ? drives_.currentDrive(workingPath())
                                             : static_cast<std::uint8_t>(driveNumber - 1);
}

std::optional<std::string> HostLookup::currentDirectory(std::uint8_t driveNumber) {
    const std::uint8_t drive = driveOfNumber(driveNumber);
    const std::optional<std::string>& working = workingPath();
    std::optional<std::string> directory = drives_.currentDirectory(drive, working);
    if (!directory) return std::nullopt;
    // The drive's current directory is the working directory: its directories need no
    // lookup from here on.
    const auto letter = static_cast<char>('A' + drive);
    if (const std::optional<std::string_view> root = drives_.hostRoot(letter); root && working) {
        knownPaths_.knowWorkingDirectory(letter, *root, *working);
    }
    return directory;
}

std::string HostLookup::whyNoCurrentDirectory(std::uint8_t driveNumber) {
    const std::uint8_t drive = driveOfNumber(driveNumber);
    return drives_.whyNoCurrentDirectory(drive, workingPath());
}

Resolved HostLookup::find(std::string_view fullPath, Intent intent) {
    if (std::optional<Resolved> reused = takeFailedOpen(fullPath);
        reused && intent == Intent::creating) {
        return std::move(*reused);
    }
    const std::optional<Drive> drive = driveOf(fullPath);
    if (!drive) return failedWithoutDrive(fullPath);
    return walk(fullPath, *drive, intent);
}

// A drive whose root is another account's link refuses every name on it; a drive that
// has no root finds none.
Resolved HostLookup::failedWithoutDrive(std::string_view fullPath) const {
    if (fullPath.size() >= 3 && fullPath[1] == ':' && isPathSeparator(fullPath[2])) {
        if (std::optional<std::string> refused = drives_.refusal(fullPath[0])) {
            return failedWith(dos::accessDenied, std::move(*refused));
        }
    }
    return failedWith(dos::pathNotFound, whyNoDrive(fullPath));
}

std::string HostLookup::whyNoDrive(std::string_view fullPath) const {
    if (fullPath.find('\0') != std::string_view::npos) return "the name holds a zero byte";
    if (fullPath.size() < 3 || fullPath[1] != ':' || !isPathSeparator(fullPath[2])) {
        return "a full path begins with a drive letter, a colon and a separator";
    }
    return drives_.whyNoRoot(fullPath[0]);
}

std::string HostLookup::whyMissing(std::string_view fullPath, const Resolved& missing,
                                   Intent intent) {
    KeptDirectory* directory = nullptr;
    for (KeptDirectory& kept : directories_) {
        if (kept.fd.get() == missing.directory) directory = &kept;
    }
    if (directory == nullptr) return {};
    std::size_t start = fullPath.size();
    while (start > 0 && !isPathSeparator(fullPath[start - 1])) --start;
    const Component component = componentAt(fullPath, start);
    const char letter = upperCaseAscii(fullPath[0]);
    const WalkPlace place{fullPath,
                          letter,
                          drives_.hostRoot(letter).value_or("/"),
                          directory->hostPath,
                          directory->fd.get(),
                          directory->listed(),
                          component,
                          roleOf(component, intent),
                          caseKept_,
                          drives_.isDefault()};
    return missingCause(place);
}

// A full path begins with a drive letter, a colon and a separator, and holds no zero
// byte, which would end the host path early. A letter that names no drive, or an
// unusable or refused one, leads nowhere.
std::optional<HostLookup::Drive> HostLookup::driveOf(std::string_view fullPath) const {
    if (fullPath.size() < 3 || fullPath[1] != ':' || !isPathSeparator(fullPath[2]) ||
        fullPath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::string_view> root = drives_.hostRoot(fullPath[0]);
    if (!root) return std::nullopt;
    return Drive{static_cast<std::uint8_t>(upperCaseAscii(fullPath[0]) - 'A'), *root};
}

// DOS programs make a missing file by an open for writing, which finds no file, and the
// create of the same name right after it: the create makes the file where that open found
// it missing, with no second walk. Whatever the name, the next open or create ends what
// the open left; no other call does.
std::optional<Resolved> HostLookup::takeFailedOpen(std::string_view fullPath) {
    std::optional<FailedOpen> failed = std::exchange(failedOpen_, std::nullopt);
    if (!failed || failed->fullPath != fullPath) return std::nullopt;
    return std::move(failed->missing);
}

void HostLookup::relist(int directory) {
    for (KeptDirectory& kept : directories_) {
        if (kept.fd.get() != directory) continue;
        kept.listing = DirectoryListing();
        kept.listAgain = true;
    }
}

KeptDirectory* HostLookup::kept(const std::string& hostPath) {
    for (KeptDirectory& directory : directories_) {
        if (directory.hostPath == hostPath) return &directory;
    }
    return nullptr;
}

KeptDirectory* HostLookup::keep(OwnedDescriptor fd, std::string hostPath, const struct stat& info) {
    KeptDirectory& kept = directories_.emplace_back();
    kept.fd = std::move(fd);
    kept.hostPath = std::move(hostPath);
    kept.identity = identityOf(info);
    return &kept;
}

// The root is judged again as it is opened: a link put on its path since the variable was
// read is held to the owner rule too.
HostLookup::Reached HostLookup::rootOf(const Drive& drive) {
    const std::string root(drive.root);
    if (KeptDirectory* known = kept(root)) return Reached{known, std::nullopt};
    LinkJudgement walked = walkHostPath(root);
    if (walked.kind == LinkJudgement::Kind::refused) {
        return Reached{nullptr, HostFailure::ofCode(dos::accessDenied, std::move(walked.cause))};
    }
    if (walked.kind == LinkJudgement::Kind::failed) {
        return Reached{nullptr, unlisted(root, walked.hostError)};
    }
    const WalkedEntry& target = walked.target;
    const CallResult<int> opened =
        openAtAboveStandard(target.directory.get(), target.name.c_str(), listedDirectoryFlags);
    if (opened.failed()) return Reached{nullptr, unlisted(root, opened.error)};
    OwnedDescriptor fd(opened.value);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || identityOf(info) != identityOf(target.info)) {
        return Reached{nullptr, changedDirectory(root, "changed while it was opened")};
    }
    return Reached{keep(std::move(fd), root, info), std::nullopt};
}

// The working directory is opened as "."; a directory between it and the drive's root,
// by its exact host names below the root, each through the descriptor of the one above.
HostLookup::Reached HostLookup::startAt(const Drive& drive, std::string_view hostDirectory) {
    if (hostDirectory.empty()) return rootOf(drive);
    const std::string path(hostDirectory);
    if (KeptDirectory* known = kept(path)) return Reached{known, std::nullopt};
    const std::optional<std::string>& working = workingPath();
    if (working && *working == path) {
        const CallResult<int> opened = openAtAboveStandard(AT_FDCWD, ".", listedDirectoryFlags);
        if (opened.failed()) return Reached{nullptr, unlisted(path, opened.error)};
        OwnedDescriptor fd(opened.value);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return Reached{nullptr, unlisted(path, errno)};
        return Reached{keep(std::move(fd), path, info), std::nullopt};
    }
    Reached root = rootOf(drive);
    if (root.failure) return root;
    std::string_view below = hostDirectory.substr(drive.root == "/" ? 0 : drive.root.size());
    int from = root.directory->fd.get();
    OwnedDescriptor passed;
    while (!below.empty()) {
        below.remove_prefix(std::min(below.find_first_not_of('/'), below.size()));
        const std::size_t end = std::min(below.find('/'), below.size());
        const std::string name(below.substr(0, end));
        below.remove_prefix(end);
        const bool last = below.find_first_not_of('/') == std::string_view::npos;
        const CallResult<int> opened = openAtAboveStandard(
            from, name.c_str(), last ? listedDirectoryFlags : passedDirectoryFlags);
        if (opened.failed()) return Reached{nullptr, unlisted(path, opened.error)};
        passed = OwnedDescriptor(opened.value);
        from = passed.get();
        if (last) break;
    }
    struct stat info {};
    if (::fstat(passed.get(), &info) != 0) return Reached{nullptr, unlisted(path, errno)};
    return Reached{keep(std::move(passed), path, info), std::nullopt};
}

// A directory of a walk, opened below its parent's descriptor and held against what the
// listing judged: an entry of the same device must be the inode listed. One of another
// device is a mount, which the listing shows by the directory it covers and which only
// root can make; a rename never moves an entry from one device to another.
HostLookup::Reached HostLookup::below(KeptDirectory& parent, std::string_view name,
                                      FileIdentity judged, std::string hostPath) {
    if (KeptDirectory* known = kept(hostPath)) return Reached{known, std::nullopt};
    const std::string entry(name);
    const CallResult<int> opened =
        openAtAboveStandard(parent.fd.get(), entry.c_str(), listedDirectoryFlags);
    if (opened.failed()) {
        if (opened.error == ELOOP) {
            return Reached{nullptr, changedDirectory(hostPath,
                                                     "became a symbolic link between "
                                                     "the look and the open")};
        }
        return Reached{nullptr, unlisted(hostPath, opened.error)};
    }
    OwnedDescriptor fd(opened.value);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Reached{nullptr, unlisted(hostPath, errno)};
    if (identityOf(info).device == judged.device && identityOf(info) != judged) {
        return Reached{nullptr, changedDirectory(hostPath,
                                                 "changed between the look and the "
                                                 "open: another directory took its name")};
    }
    return Reached{keep(std::move(fd), std::move(hostPath), info), std::nullopt};
}

// The walk goes on from the deepest directory that the path before this one went through
// too, or from the drive's root. Every directory found is known to the paths that follow.
Resolved HostLookup::walk(std::string_view fullPath, const Drive& drive, Intent intent) {
    const KnownPaths::WalkStart start = knownPaths_.follow(fullPath);
    const Reached first = startAt(drive, start.hostDirectory);
    if (first.failure) return failedWith(*first.failure);
    KeptDirectory* directory = first.directory;
    const char letter = static_cast<char>('A' + drive.number);
    for (std::size_t at = start.separator + 1;;) {
        const Component component = componentAt(fullPath, at);
        if (component.name.empty()) {
            if (!component.last) return failedWithEmptyComponent();
            Resolved resolved;
            resolved.kind = Resolved::Kind::noName;
            resolved.drive = drive.number;
            return resolved;
        }
        const Role role = roleOf(component, intent);
        const FoundEntry found = findEntry(*directory, component.name, role);
        const WalkPlace place{
            fullPath,           letter,    drive.root, directory->hostPath, directory->fd.get(),
            directory->listing, component, role,       caseKept_,           drives_.isDefault()};
        if (found.outcome == Outcome::missing && component.last) {
            // A missing file is made under its DOS name in lower case. An open for writing
            // leaves the name for the create that follows it.
            Resolved missing;
            missing.kind = Resolved::Kind::missing;
            missing.drive = drive.number;
            missing.directory = directory->fd.get();
            missing.name = createdHostName(component.name);
            missing.hostPath = directory->hostPath;
            appendHost(missing.hostPath, missing.name);
            if (intent == Intent::writing) {
                Resolved left;
                left.kind = missing.kind;
                left.drive = missing.drive;
                left.directory = missing.directory;
                left.name = missing.name;
                left.hostPath = missing.hostPath;
                failedOpen_ = FailedOpen{std::string(fullPath), std::move(left)};
            }
            return missing;
        }
        if (found.outcome != Outcome::found) return failedWith(failureAt(place, found));

        std::string hostPath = directory->hostPath;
        appendHost(hostPath, found.name);
        Resolved existing;
        existing.kind = Resolved::Kind::existing;
        existing.drive = drive.number;
        existing.directory = directory->fd.get();
        existing.name = found.name;
        existing.type = DTTOIF(found.type);
        existing.identity = FileIdentity{directory->identity.device, found.inode};
        if (mayBeLink(found.type)) {
            struct stat entry {};
            if (::fstatat(directory->fd.get(), found.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) !=
                0) {
                return failedWith(unfollowedLink(hostPath, errno, component.last));
            }
            existing.type = entry.st_mode & S_IFMT;
            existing.identity = identityOf(entry);
            // A file to write is never reached through a link: the type rule refuses one.
            if (S_ISLNK(entry.st_mode) && (!component.last || isReading(intent))) {
                LinkJudgement judged =
                    judgeLinkAt(directory->fd.get(), directory->hostPath, found.name);
                switch (judged.kind) {
                    case LinkJudgement::Kind::refused:
                        return failedWith(dos::accessDenied, std::move(judged.cause));
                    case LinkJudgement::Kind::failed:
                        return failedWith(
                            unfollowedLink(hostPath, judged.hostError, component.last));
                    case LinkJudgement::Kind::notALink:
                        return failedWith(unfollowedLink(hostPath, ENOENT, component.last));
                    case LinkJudgement::Kind::followed:
                        break;
                }
                WalkedEntry& target = judged.target;
                existing.type = target.info.st_mode & S_IFMT;
                existing.identity = identityOf(target.info);
                if (component.last) {
                    existing.link = FollowedLink{directory->fd.get(), found.name,
                                                 std::move(judged.text), target.hostsOwnLink};
                    existing.directory = target.directory.get();
                    existing.name = std::move(target.name);
                    existing.linkTargetDirectory = std::move(target.directory);
                    existing.hostPath = std::move(hostPath);
                    return existing;
                }
                // A directory link: the directory it leads to, under the link's own path.
                if (KeptDirectory* known = kept(hostPath)) {
                    directory = known;
                } else {
                    const CallResult<int> opened = openAtAboveStandard(
                        target.directory.get(), target.name.c_str(), listedDirectoryFlags);
                    if (opened.failed()) return failedWith(unlisted(hostPath, opened.error));
                    OwnedDescriptor fd(opened.value);
                    struct stat info {};
                    if (::fstat(fd.get(), &info) != 0 || identityOf(info) != existing.identity) {
                        return failedWith(
                            changedDirectory(hostPath,
                                             "led to another directory at the open than when its "
                                             "owners were judged"));
                    }
                    directory = keep(std::move(fd), hostPath, info);
                }
                knownPaths_.add(component.end, hostPath);
                at = component.end + 1;
                continue;
            }
        }
        if (component.last) {
            existing.hostPath = std::move(hostPath);
            return existing;
        }
        const Reached next = below(*directory, found.name, existing.identity, hostPath);
        if (next.failure) return failedWith(*next.failure);
        knownPaths_.add(component.end, hostPath);
        directory = next.directory;
        at = component.end + 1;
    }
}

}  // namespace korvade::host
