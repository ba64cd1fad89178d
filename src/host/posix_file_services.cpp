#include "host/posix_file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "host/descriptor_io.h"
#include "host/dos_name_rules.h"
#include "host/dos_names.h"
#include "host/system_call.h"

namespace korvade::host {

namespace {

constexpr std::uint8_t driveNumberDefault = 0;  // function 47h: 0 is the current drive
constexpr std::uint16_t readOnlyAttribute = 0x01;
constexpr mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int handleMax = 0xFFFF;  // a DOS handle has 16 bits
constexpr std::size_t usualHostPathBytes = 256;

void appendHost(std::string& path, std::string_view name) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
}

// DOS marks a file read-only with one attribute bit; the host has no such bit, so a
// regular file that nobody may write stands for it. root could write it all the same,
// which is why the mode is checked here and not left to the kernel.
bool isReadOnlyFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & writeBits) == 0;
}

// What may be opened: no directory, and for writing only a regular file that may be
// written or a character device such as /dev/null or a terminal, never a link, a block
// device, a FIFO or a socket.
bool mayOpen(const struct stat& info, bool forWriting) {
    if (S_ISDIR(info.st_mode)) return false;
    if (!forWriting) return true;
    return (S_ISREG(info.st_mode) && !isReadOnlyFile(info)) || S_ISCHR(info.st_mode);
}

// Compatibility-mode sharing, kept with two locks of the same kind on the same
// descriptor, so that programs using either take part: an flock(2) lock and an
// open-file-description lock over the whole file, which POSIX record locks (fcntl,
// lockf) meet. Only a lock that someone else holds refuses the open; a file system
// without support for one kind leaves the file unshared by it, as DOS without SHARE does.
// False when the file is refused.
bool takeSharingLocks(int fd, bool exclusive) {
    const int kind = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (retryInterrupted([&] { return ::flock(fd, kind); }).error == EWOULDBLOCK) return false;
    struct flock region {};
    region.l_type = exclusive ? F_WRLCK : F_RDLCK;
    region.l_whence = SEEK_SET;
    const int error = retryInterrupted([&] { return ::fcntl(fd, F_OFD_SETLK, &region); }).error;
    return error != EAGAIN && error != EACCES;
}

Target targetOf(const struct stat& info) {
    return S_ISCHR(info.st_mode) ? Target::characterDevice : Target::disk;
}

// What a path is looked up for. A file opened for reading may also be reached by the 8.3
// name of a long host name; a file opened for writing or created only by its own name,
// so that a write never lands on a long-named neighbour; a missing file that is created
// gets its created host name.
enum class Intent : std::uint8_t { reading, writing, creating };

// Which entries of a directory answer to one component of a path.
enum class Role : std::uint8_t {
    directory,       // a directory on the way: its bytes, letters folded, or its 8.3 name
    lastForReading,  // its bytes or letters folded; failing those, its 8.3 name
    lastByName,      // its bytes or letters folded
};

enum class Outcome : std::uint8_t { found, missing, ambiguous, failed };

struct FoundEntry {
    Outcome outcome = Outcome::missing;
    std::string name;   // Outcome::found: the entry's host name
    int hostError = 0;  // Outcome::failed: errno of the host call that failed
};

// Whether an entry serves as a directory: a symbolic link to one does. A link that leads
// nowhere, or round in a loop, is no directory; any other reason why the link cannot be
// followed is the lookup's failure, since the entry might be the one meant.
struct EntryKind {
    bool isDirectory = false;
    int hostError = 0;
};

// The entry's type from the listing (d_type, which Linux and the BSDs fill) spares a
// stat per entry; a file system that leaves it unknown gets the stat.
EntryKind kindOf(std::string& directory, const DirectoryListing::Entry& entry) {
    if (entry.type == DT_DIR) return EntryKind{true, 0};
    if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return EntryKind{false, 0};
    const std::size_t directoryBytes = directory.size();
    appendHost(directory, entry.name);
    struct stat info {};
    const CallResult<int> result = callOnce([&] { return ::stat(directory.c_str(), &info); });
    directory.resize(directoryBytes);
    if (!result.failed()) return EntryKind{S_ISDIR(info.st_mode), 0};
    if (result.error == ENOENT || result.error == ENOTDIR || result.error == ELOOP) {
        return EntryKind{false, 0};
    }
    return EntryKind{false, result.error};
}

// The entries that answer to a component, counted: a DOS name must name exactly one host
// entry, or the open could reach another file than the one meant (an upper-case twin
// planted beside the real file, or the neighbour of a long name that shortens alike).
class Tally {
  public:
    void add(std::string_view name) {
        if (++count_ == 1) name_ = name;
    }
    bool empty() const { return count_ == 0; }
    bool ambiguous() const { return count_ > 1; }
    FoundEntry result() && {
        if (count_ == 0) return FoundEntry{};
        if (count_ > 1) return FoundEntry{Outcome::ambiguous, {}, 0};
        return FoundEntry{Outcome::found, std::move(name_), 0};
    }

  private:
    unsigned count_ = 0;
    std::string name_;
};

// One listing of the directory judges every entry of a component, which is not empty.
// The directory's path is lent for the links that must be followed and comes back
// unchanged.
FoundEntry findEntry(std::string& directory, std::string_view component, Role role) {
    DirectoryListing listing(directory.c_str());
    if (listing.error() != 0) return FoundEntry{Outcome::failed, {}, listing.error()};
    Tally byName;       // bytes or letters folded; for a directory, its 8.3 name too
    Tally byShortName;  // last component for reading: only the 8.3 name
    int hostError = 0;
    const char firstByte = upperCaseAscii(component.front());
    while (!byName.ambiguous()) {
        const std::optional<DirectoryListing::Entry> entry = listing.next();
        if (!entry) {
            hostError = listing.error();
            break;
        }
        // Every way of answering keeps the entry's first byte, letters folded, so most
        // entries are passed over at once.
        if (upperCaseAscii(entry->name[0]) != firstByte) continue;
        const std::string_view name = entry->name;
        if (name == "." || name == "..") continue;
        const bool named = equalFoldingLetters(name, component);
        const bool shortened = !named && role != Role::lastByName && shortensTo(name, component);
        if (!named && !shortened) continue;
        if (role == Role::directory) {
            const EntryKind kind = kindOf(directory, *entry);
            if (kind.hostError != 0) {
                hostError = kind.hostError;
                break;
            }
            if (!kind.isDirectory) continue;
        }
        (named || role == Role::directory ? byName : byShortName).add(name);
    }
    if (hostError != 0) return FoundEntry{Outcome::failed, {}, hostError};
    return byName.empty() ? std::move(byShortName).result() : std::move(byName).result();
}

// Where a full path leads on the host, besides the host path itself.
struct Resolved {
    bool exists = false;
    bool emptyName = false;  // the path ends in a separator
    std::optional<HostFailure> failure;
};

// hostPath receives the path's last component as found, or as it would be made; a
// buffer of the caller's, so that its room is kept from one path to the next.
Resolved resolve(std::string_view fullPath, Intent intent, const DosDrives& drives,
                 KnownPaths& known, std::string& hostPath) {
    const auto failed = [](std::uint16_t code) {
        return Resolved{false, false, HostFailure{DosReply::failure(code), code}};
    };
    const auto pathNotFound = [&failed] { return failed(dos::pathNotFound); };
    // A letter that names no drive, or an unusable one, leads nowhere.
    const std::optional<std::string_view> root =
        fullPath.empty() ? std::nullopt : drives.hostRoot(fullPath[0]);
    if (!root || fullPath.size() < 3 || fullPath[1] != ':' || !isPathSeparator(fullPath[2]) ||
        fullPath.find('\0') != std::string_view::npos) {
        return pathNotFound();
    }
    // One path grows component by component from the drive's root, or from the deepest
    // directory that the path before this one found too; found names are as long as the
    // DOS ones except long names reached by their 8.3 names.
    hostPath.clear();
    // The create right after an open for writing that found no file makes it where that
    // open looked; any other call ends the expectation.
    if (known.takeExpectedCreate(fullPath, hostPath) && intent == Intent::creating) {
        return Resolved{false, false, std::nullopt};
    }
    // Room enough for the usual host path at once, so that the longer paths that follow
    // a run's first one find it made.
    hostPath.reserve(std::max(usualHostPathBytes, root->size() + fullPath.size() + 16));
    hostPath.assign(*root);
    std::size_t start = known.follow(fullPath, hostPath) + 1;
    for (;;) {
        std::size_t end = start;
        while (end < fullPath.size() && !isPathSeparator(fullPath[end])) ++end;
        const std::string_view component = fullPath.substr(start, end - start);
        const bool last = end == fullPath.size();
        if (last && component.empty()) return Resolved{false, true, std::nullopt};
        if (component.empty()) return pathNotFound();
        const Role role = !last                       ? Role::directory
                          : intent == Intent::reading ? Role::lastForReading
                                                      : Role::lastByName;
        FoundEntry found = findEntry(hostPath, component, role);
        switch (found.outcome) {
            case Outcome::failed:
                return Resolved{
                    false, false,
                    translateHostError(found.hostError, HostCall::directoryLookup, Target::disk)};
            // Two entries for one DOS name: a directory is not found, a file is refused,
            // before anything is made or changed.
            case Outcome::ambiguous:
                return failed(last ? dos::accessDenied : dos::pathNotFound);
            case Outcome::missing:
                if (!last) return pathNotFound();
                if (intent == Intent::reading) {
                    appendHost(hostPath, component);
                } else {
                    appendHost(hostPath, createdHostName(component));
                    if (intent == Intent::writing) known.expectCreate(fullPath, hostPath);
                }
                return Resolved{false, false, std::nullopt};
            case Outcome::found:
                appendHost(hostPath, found.name);
                if (last) return Resolved{true, false, std::nullopt};
                known.add(end, hostPath);
                break;
        }
        start = end + 1;
    }
}

// The console bits of a character device: whether it is the terminal of a standard fd.
bool sameTerminal(int fd, const struct stat& info, int standardFd) {
    if (::isatty(fd) != 1 || ::isatty(standardFd) != 1) return false;
    struct stat standard {};
    if (::fstat(standardFd, &standard) != 0 || !S_ISCHR(standard.st_mode)) return false;
    if (standard.st_rdev == info.st_rdev) return true;
    // /dev/tty names the controlling terminal under a device number of its own.
    return ::tcgetpgrp(fd) != -1 && ::tcgetpgrp(standardFd) != -1;
}

}  // namespace

std::uint8_t PosixFileServices::currentDrive() {
    // Without a drive variable, C: on the host's root holds every working directory.
    if (drives_.isDefault()) return driveC;
    return drives_.currentDrive(workingDirectory(workingPath_));
}

DirectoryReply PosixFileServices::currentDirectory(std::uint8_t driveNumber) {
    const std::optional<std::string_view> workingPath = workingDirectory(workingPath_);
    const std::uint8_t drive = driveNumber == driveNumberDefault
                                   ? drives_.currentDrive(workingPath)
                                   : static_cast<std::uint8_t>(driveNumber - 1);
    std::optional<std::string> directory = drives_.currentDirectory(drive, workingPath);
    if (!directory) {
        lastError_ = dos::invalidDrive;
        return DirectoryReply{{}, dos::invalidDrive};
    }
    // The drive's current directory is the working directory: its directories need no
    // lookup from here on.
    const auto letter = static_cast<char>('A' + drive);
    if (const std::optional<std::string_view> root = drives_.hostRoot(letter);
        root && workingPath) {
        knownPaths_.knowWorkingDirectory(letter, *root, *workingPath);
    }
    return DirectoryReply{std::move(*directory), 0};
}

DosReply PosixFileServices::open(std::string_view fullPath, Access access) {
    const std::string& hostPath = resolvedPath_;
    const Resolved resolved =
        resolve(fullPath, access == Access::writeOnly ? Intent::writing : Intent::reading, drives_,
                knownPaths_, resolvedPath_);
    if (resolved.failure) return remember(resolved.failure->reply, resolved.failure->extendedError);
    if (!resolved.exists) return fail(dos::fileNotFound);

    const bool forWriting = access == Access::writeOnly;
    const char* path = hostPath.c_str();
    struct stat info {};
    // The entry itself for writing: through a link the door file could be written anywhere.
    const CallResult<int> looked =
        callOnce([&] { return forWriting ? ::lstat(path, &info) : ::stat(path, &info); });
    if (looked.failed()) {
        return failOnPath(looked.error, HostCall::open, Target::disk, hostPath);
    }
    if (!mayOpen(info, forWriting)) return fail(dos::accessDenied);
    int flags = (forWriting ? O_WRONLY | O_NOFOLLOW : O_RDONLY) | O_NOCTTY;
    // A serial line or a modem is opened without waiting for its carrier; a FIFO is read
    // as any Unix reader reads it, once its writer has come.
    const bool waitForWriter = S_ISFIFO(info.st_mode);
    if (!waitForWriter) flags |= O_NONBLOCK;
    const CallResult<int> opened = openAboveStandard(path, flags);
    if (opened.failed()) {
        // The entry became a link after the look.
        if (forWriting && opened.error == ELOOP) return fail(dos::accessDenied);
        return failOnPath(opened.error, HostCall::open, targetOf(info), hostPath);
    }
    const int fd = opened.value;

    // The entry may have changed between the look and the open.
    const mode_t lookedType = info.st_mode & S_IFMT;
    if (::fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) != lookedType ||
        !mayOpen(info, forWriting)) {
        closeDescriptor(fd);
        return fail(dos::accessDenied);
    }
    const bool regularFile = S_ISREG(info.st_mode);
    // O_NONBLOCK does nothing to a regular file: only a device or a socket is made to
    // block again.
    if (!waitForWriter && !regularFile) {
        if (const CallResult<int> made = makeBlocking(fd); made.failed()) {
            closeDescriptor(fd);
            return failOnPath(made.error, HostCall::open, targetOf(info), hostPath);
        }
    }
    if (!regularFile) return handOver(fd, Sharing::none, Refusal::sharingViolation);
    return handOver(fd, forWriting ? Sharing::exclusive : Sharing::shared,
                    Refusal::sharingViolation);
}

// Only a new file is made, and written through the handle given here, so that what is
// written is the file just made and nothing a link or another run put under the name.
// Unlike DOS, a name that exists is not emptied but refused with 50h; the channels then
// open that file as any existing one, where the lock and the cut at the first write-out
// keep the sharing rule.
DosReply PosixFileServices::create(std::string_view fullPath, std::uint16_t attributes) {
    const std::string& hostPath = resolvedPath_;
    const Resolved resolved =
        resolve(fullPath, Intent::creating, drives_, knownPaths_, resolvedPath_);
    if (resolved.failure) return remember(resolved.failure->reply, resolved.failure->extendedError);
    if (resolved.emptyName) return fail(dos::pathNotFound);
    const mode_t mode = (attributes & readOnlyAttribute) != 0 ? 0444 : 0666;
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
    const CallResult<int> created = openAboveStandard(hostPath.c_str(), flags, mode);
    if (created.failed()) {
        // A link under the name, even one that leads nowhere, is no file to write.
        struct stat entry {};
        if (created.error == EEXIST && ::lstat(hostPath.c_str(), &entry) == 0 &&
            S_ISLNK(entry.st_mode)) {
            return fail(dos::accessDenied);
        }
        return failOnPath(created.error, HostCall::create, Target::disk, hostPath);
    }
    // O_EXCL with O_NOFOLLOW made a regular file.
    return handOver(created.value, Sharing::exclusive, Refusal::nameTaken);
}

DosReply PosixFileServices::close(Handle handle) {
    if (failedHandle_ == handle) failedHandle_ = -1;
    const CallResult<int> closed = closeDescriptor(handle);
    forgetRegularFile(handle);
    endCut(handle);
    if (closed.failed()) return failOnHost(closed.error, HostCall::close, Target::disk);
    return DosReply::success();
}

DosReply PosixFileServices::read(Handle handle, std::span<char> into) {
    const Transfer transfer = readOnce(handle, into, targetOfFile);
    if (transfer.failure) return remember(transfer.failure->reply, transfer.failure->extendedError);
    return DosReply::success(transfer.bytes);
}

DosReply PosixFileServices::write(Handle handle, std::span<const char> from) {
    if (from.empty()) {
        // DOS cuts a file at its current position on a write of no bytes; on a device
        // such a write does nothing.
        if (!isRegularFile(handle)) {
            struct stat info {};
            const CallResult<int> looked = callOnce([&] { return ::fstat(handle, &info); });
            if (looked.failed()) return failOnWrite(looked.error, Target::disk, handle);
            if (!S_ISREG(info.st_mode)) return DosReply::success();
        }
        beginCut(handle);
        const CallResult<off_t> position = callOnce([&] { return ::lseek(handle, 0, SEEK_CUR); });
        if (position.failed()) return failOnWrite(position.error, Target::disk, handle);
        const CallResult<int> cut =
            retryInterrupted([&] { return ::ftruncate(handle, position.value); });
        if (cut.failed()) return failOnWrite(cut.error, Target::disk, handle);
        return DosReply::success();
    }
    const Transfer transfer = writeReportingFailures(handle, from, targetOfFile);
    if (transfer.failure) {
        failedHandle_ = handle;
        failedDirectory_.clear();
        return remember(transfer.failure->reply, transfer.failure->extendedError);
    }
    return DosReply::success(transfer.bytes);
}

DosReply PosixFileServices::deviceInformation(Handle handle) {
    if (isRegularFile(handle)) return DosReply::success(driveC);
    struct stat info {};
    const CallResult<int> looked = callOnce([&] { return ::fstat(handle, &info); });
    if (looked.failed()) return failOnHost(looked.error, HostCall::read, Target::disk);
    if (!S_ISCHR(info.st_mode)) return DosReply::success(driveC);
    std::uint16_t word = deviceinfo::characterDevice;
    if (sameTerminal(handle, info, STDIN_FILENO)) word |= deviceinfo::consoleInput;
    if (sameTerminal(handle, info, STDOUT_FILENO)) word |= deviceinfo::consoleOutput;
    return DosReply::success(word);
}

// A host device takes no raw mode from us: the bytes pass unchanged either way.
DosReply PosixFileServices::setDeviceInformation(Handle handle, std::uint16_t /*information*/) {
    struct stat info {};
    const CallResult<int> looked = callOnce([&] { return ::fstat(handle, &info); });
    if (looked.failed()) return failOnHost(looked.error, HostCall::write, Target::disk);
    return DosReply::success();
}

std::optional<std::uint16_t> PosixFileServices::extendedError() {
    return lastError_;
}

// DOS forgets the buffers of the disk that failed; here the file system of the file
// whose call failed is flushed, not every file system on the machine.
void PosixFileServices::resetDisks() {
    if (failedHandle_ != -1) {
        ::syncfs(failedHandle_);
        return;
    }
    if (failedDirectory_.empty()) return;
    const CallResult<int> directory =
        openAboveStandard(failedDirectory_.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory.failed()) return;
    ::syncfs(directory.value);
    closeDescriptor(directory.value);
}

DosReply PosixFileServices::remember(DosReply reply, std::uint16_t extendedError) {
    lastError_ = extendedError;
    return reply;
}

DosReply PosixFileServices::failOnHost(int errorNumber, HostCall call, Target target) {
    const HostFailure failure = translateHostError(errorNumber, call, target);
    return remember(failure.reply, failure.extendedError);
}

DosReply PosixFileServices::failOnPath(int errorNumber, HostCall call, Target target,
                                       const std::string& hostPath) {
    failedHandle_ = -1;
    failedDirectory_ = hostPath.substr(0, hostPath.rfind('/') + 1);
    return failOnHost(errorNumber, call, target);
}

DosReply PosixFileServices::failOnWrite(int errorNumber, Target target, Handle handle) {
    failedHandle_ = handle;
    failedDirectory_.clear();
    return failOnHost(errorNumber, HostCall::write, target);
}

DosReply PosixFileServices::handOver(int fd, Sharing sharing, Refusal refusal) {
    if (sharing != Sharing::none && !takeSharingLocks(fd, sharing == Sharing::exclusive)) {
        closeDescriptor(fd);
        if (refusal == Refusal::nameTaken) return fail(dos::fileExists);
        return failOnHost(EWOULDBLOCK, HostCall::lock, Target::disk);
    }
    if (fd > handleMax) {
        closeDescriptor(fd);
        return fail(dos::tooManyOpenFiles);
    }
    const auto handle = static_cast<Handle>(fd);
    if (sharing != Sharing::none) regularFiles_.push_back(handle);
    return DosReply::success(handle);
}

bool PosixFileServices::isRegularFile(Handle handle) const {
    return std::find(regularFiles_.begin(), regularFiles_.end(), handle) != regularFiles_.end();
}

void PosixFileServices::forgetRegularFile(Handle handle) {
    const auto found = std::find(regularFiles_.begin(), regularFiles_.end(), handle);
    if (found != regularFiles_.end()) regularFiles_.erase(found);
}

// A hang-up between the cut and the close would leave the file empty, and the next door
// started on it would greet nobody.
void PosixFileServices::beginCut(Handle handle) {
    if (std::find(cutHandles_.begin(), cutHandles_.end(), handle) != cutHandles_.end()) return;
    if (cutHandles_.empty()) signalHold_ = holdTerminatingSignals();
    cutHandles_.push_back(handle);
}

void PosixFileServices::endCut(Handle handle) {
    const auto found = std::find(cutHandles_.begin(), cutHandles_.end(), handle);
    if (found == cutHandles_.end()) return;
    cutHandles_.erase(found);
    if (cutHandles_.empty()) letGoTerminatingSignals(signalHold_);
}

}  // namespace korvade::host
