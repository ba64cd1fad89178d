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
#include "host/dos_names.h"

namespace korvade::host {

namespace {

constexpr std::uint8_t driveNumberDefault = 0;  // function 47h: 0 is the current drive
constexpr std::uint16_t readOnlyAttribute = 0x01;
constexpr mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int handleMax = 0xFFFF;  // a DOS handle has 16 bits

template <typename Call>
auto retryOnInterrupt(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

bool isSeparator(char byte) {
    return byte == '\\' || byte == '/';
}

void appendHost(std::string& path, std::string_view name) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
}

std::string joinHost(const std::string& directory, std::string_view name) {
    std::string path = directory;
    appendHost(path, name);
    return path;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A symbolic link to a directory serves as one.
bool namesDirectory(const std::string& directory, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    return isDirectory(joinHost(directory, entry.d_name));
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

// Compatibility-mode sharing, kept with two kinds of lock of the same kind on the same
// descriptor, so that programs using either take part: an flock(2) lock and an
// open-file-description lock over the whole file, which POSIX record locks (fcntl,
// lockf) meet. Only a lock that someone else holds refuses the open; a file system
// without support for one kind leaves the file unshared by it, as DOS without SHARE does.
bool lockedElsewhere(int fd, bool exclusive) {
    const int kind = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (retryOnInterrupt([&] { return ::flock(fd, kind); }) == -1 && errno == EWOULDBLOCK) {
        return true;
    }
    struct flock region {};
    region.l_type = exclusive ? F_WRLCK : F_RDLCK;
    region.l_whence = SEEK_SET;
    if (retryOnInterrupt([&] { return ::fcntl(fd, F_OFD_SETLK, &region); }) == -1) {
        return errno == EAGAIN || errno == EACCES;
    }
    return false;
}

HostObject objectOf(const struct stat& info) {
    return S_ISCHR(info.st_mode) ? HostObject::characterDevice : HostObject::disk;
}

// The entry of a directory that a DOS component names, or the host error that kept it
// from being looked for. An empty name with no error: nothing matches.
struct FoundEntry {
    std::string name;  // left empty when the component itself is the name
    int hostError = 0;
    bool exact = false;
};

// Exact bytes beat letters folded, which beat the 8.3 name (directories only, so that
// long host names stay reachable); among equals the smallest name in byte order wins.
// The directory's path is lent for trying the exact name and comes back unchanged, so
// that the usual case, an exact match, copies no path.
FoundEntry findEntry(std::string& directory, std::string_view component, bool wantDirectory) {
    struct stat info {};
    const std::size_t directoryBytes = directory.size();
    appendHost(directory, component);
    const int exactResult = ::stat(directory.c_str(), &info);
    const int exactError = errno;
    directory.resize(directoryBytes);
    if (exactResult == 0) {
        if (!wantDirectory || S_ISDIR(info.st_mode)) return FoundEntry{{}, 0, true};
    } else if (exactError != ENOENT && exactError != ENOTDIR) {
        return FoundEntry{{}, exactError};
    }

    DIR* listing = openDirectoryListing(directory.c_str());
    if (listing == nullptr) return FoundEntry{{}, errno};
    std::string bestFolded;
    std::string bestShortened;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == component) continue;
        const bool folded = equalFoldingLetters(name, component);
        bool shortened = false;
        // The 8.3 rule keeps a name's first byte, so only names that begin like the
        // component are worth shortening.
        if (!folded && wantDirectory && !component.empty() &&
            equalFoldingLetters(name.substr(0, 1), component.substr(0, 1))) {
            const std::optional<std::string> dosName = shortDosName(name);
            shortened = dosName && equalFoldingLetters(*dosName, component);
        }
        if (!folded && !shortened) continue;
        std::string& best = folded ? bestFolded : bestShortened;
        if (!best.empty() && best <= name) continue;
        if (wantDirectory && !namesDirectory(directory, *entry)) continue;
        best = name;
    }
    ::closedir(listing);
    return FoundEntry{bestFolded.empty() ? std::move(bestShortened) : std::move(bestFolded), 0};
}

// Where a full path leads on the host.
struct Resolved {
    std::string hostPath;  // the last component as found, or as given when it is missing
    bool exists = false;
    bool emptyName = false;  // the path ends in a separator
    std::optional<HostFailure> failure;
};

Resolved resolve(std::string_view fullPath, const DosDrives& drives) {
    const auto pathNotFound = [] {
        return Resolved{
            {}, false, false, HostFailure{DosReply::failure(dos::pathNotFound), dos::pathNotFound}};
    };
    // A letter that names no drive, or an unusable one, leads nowhere.
    const std::optional<std::string_view> root =
        fullPath.empty() ? std::nullopt : drives.hostRoot(fullPath[0]);
    if (!root || fullPath.size() < 3 || fullPath[1] != ':' || !isSeparator(fullPath[2]) ||
        fullPath.find('\0') != std::string_view::npos) {
        return pathNotFound();
    }
    // One path grows component by component from the drive's root; found names are as
    // long as the DOS ones except long directory names reached by their 8.3 names.
    std::string hostPath(*root);
    hostPath.reserve(root->size() + fullPath.size());
    std::string_view rest = fullPath.substr(3);
    for (;;) {
        std::size_t end = 0;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        const std::string_view component = rest.substr(0, end);
        const bool last = end == rest.size();
        if (last && component.empty()) return Resolved{hostPath, false, true, std::nullopt};
        if (component.empty()) return pathNotFound();
        FoundEntry found = findEntry(hostPath, component, !last);
        if (found.hostError != 0) {
            return Resolved{
                {},
                false,
                false,
                translateHostError(found.hostError, HostCall::directoryLookup, HostObject::disk)};
        }
        const std::string_view foundName = found.exact ? component : std::string_view(found.name);
        if (last) {
            const bool exists = !foundName.empty();
            appendHost(hostPath, exists ? foundName : component);
            return Resolved{std::move(hostPath), exists, false, std::nullopt};
        }
        if (foundName.empty()) return pathNotFound();
        appendHost(hostPath, foundName);
        rest.remove_prefix(end + 1);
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
    return drives_.currentDrive(workingDirectory());
}

DirectoryReply PosixFileServices::currentDirectory(std::uint8_t driveNumber) {
    const std::optional<std::string> workingPath = workingDirectory();
    const std::uint8_t drive = driveNumber == driveNumberDefault
                                   ? drives_.currentDrive(workingPath)
                                   : static_cast<std::uint8_t>(driveNumber - 1);
    std::optional<std::string> directory = drives_.currentDirectory(drive, workingPath);
    if (!directory) {
        lastError_ = dos::invalidDrive;
        return DirectoryReply{{}, dos::invalidDrive};
    }
    return DirectoryReply{std::move(*directory), 0};
}

DosReply PosixFileServices::open(std::string_view fullPath, Access access) {
    const Resolved resolved = resolve(fullPath, drives_);
    if (resolved.failure) return remember(resolved.failure->reply, resolved.failure->extendedError);
    if (!resolved.exists) return fail(dos::fileNotFound);

    const bool forWriting = access == Access::writeOnly;
    const char* path = resolved.hostPath.c_str();
    struct stat info {};
    // The entry itself for writing: through a link the door file could be written anywhere.
    if ((forWriting ? ::lstat(path, &info) : ::stat(path, &info)) != 0) {
        return failOnPath(errno, HostCall::open, HostObject::disk, resolved.hostPath);
    }
    if (!mayOpen(info, forWriting)) return fail(dos::accessDenied);
    int flags = (forWriting ? O_WRONLY | O_NOFOLLOW : O_RDONLY) | O_NOCTTY;
    // A serial line or a modem is opened without waiting for its carrier; a FIFO is read
    // as any Unix reader reads it, once its writer has come.
    const bool waitForWriter = S_ISFIFO(info.st_mode);
    if (!waitForWriter) flags |= O_NONBLOCK;
    const int fd = openAboveStandard(path, flags);
    if (fd == -1) {
        // The entry became a link after the look.
        if (forWriting && errno == ELOOP) return fail(dos::accessDenied);
        return failOnPath(errno, HostCall::open, objectOf(info), resolved.hostPath);
    }

    // The entry may have changed between the look and the open.
    const mode_t lookedType = info.st_mode & S_IFMT;
    if (::fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) != lookedType ||
        !mayOpen(info, forWriting)) {
        ::close(fd);
        return fail(dos::accessDenied);
    }
    if (!waitForWriter && !makeBlocking(fd)) {
        const int error = errno;
        ::close(fd);
        return failOnPath(error, HostCall::open, objectOf(info), resolved.hostPath);
    }
    if (S_ISREG(info.st_mode) && lockedElsewhere(fd, forWriting)) {
        ::close(fd);
        return failOnHost(EWOULDBLOCK, HostCall::lock, HostObject::disk);
    }
    return handleOf(fd);
}

// Only a new file is made, and written through the handle given here, so that what is
// written is the file just made and nothing a link or another run put under the name.
// Unlike DOS, a name that exists is not emptied but refused with 50h; the channels then
// open that file as any existing one, where the lock and the cut at the first write-out
// keep the sharing rule.
DosReply PosixFileServices::create(std::string_view fullPath, std::uint16_t attributes) {
    const Resolved resolved = resolve(fullPath, drives_);
    if (resolved.failure) return remember(resolved.failure->reply, resolved.failure->extendedError);
    if (resolved.emptyName) return fail(dos::pathNotFound);
    const mode_t mode = (attributes & readOnlyAttribute) != 0 ? 0444 : 0666;
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
    const int fd = openAboveStandard(resolved.hostPath.c_str(), flags, mode);
    if (fd == -1) {
        const int error = errno;
        // A link under the name, even one that leads nowhere, is no file to write.
        struct stat entry {};
        if (error == EEXIST && ::lstat(resolved.hostPath.c_str(), &entry) == 0 &&
            S_ISLNK(entry.st_mode)) {
            return fail(dos::accessDenied);
        }
        return failOnPath(error, HostCall::create, HostObject::disk, resolved.hostPath);
    }
    if (lockedElsewhere(fd, true)) {
        ::close(fd);
        return failOnHost(EWOULDBLOCK, HostCall::lock, HostObject::disk);
    }
    return handleOf(fd);
}

DosReply PosixFileServices::close(Handle handle) {
    if (failedHandle_ == handle) failedHandle_ = -1;
    // Linux has released the descriptor even when close is interrupted; closing it
    // again could close another file.
    const bool failed = ::close(handle) == -1 && errno != EINTR;
    const int error = errno;
    endCut(handle);
    if (failed) return failOnHost(error, HostCall::close, HostObject::disk);
    return DosReply::success();
}

DosReply PosixFileServices::read(Handle handle, std::span<char> into) {
    const Transfer transfer = readOnce(handle, into, objectOfFile);
    if (transfer.failure) return remember(transfer.failure->reply, transfer.failure->extendedError);
    return DosReply::success(transfer.bytes);
}

DosReply PosixFileServices::write(Handle handle, std::span<const char> from) {
    if (from.empty()) {
        // DOS cuts a file at its current position on a write of no bytes; on a device
        // such a write does nothing.
        struct stat info {};
        if (::fstat(handle, &info) != 0) return failOnHandle(errno, HostObject::disk, handle);
        if (!S_ISREG(info.st_mode)) return DosReply::success();
        beginCut(handle);
        const off_t position = ::lseek(handle, 0, SEEK_CUR);
        if (position == -1 ||
            retryOnInterrupt([&] { return ::ftruncate(handle, position); }) == -1) {
            return failOnHandle(errno, HostObject::disk, handle);
        }
        return DosReply::success();
    }
    const Transfer transfer = writeAll(handle, from, objectOfFile);
    if (transfer.failure) {
        failedHandle_ = handle;
        failedDirectory_.clear();
        return remember(transfer.failure->reply, transfer.failure->extendedError);
    }
    return DosReply::success(transfer.bytes);
}

DosReply PosixFileServices::deviceInformation(Handle handle) {
    struct stat info {};
    if (::fstat(handle, &info) != 0) return failOnHost(errno, HostCall::read, HostObject::disk);
    if (!S_ISCHR(info.st_mode)) return DosReply::success(driveC);
    std::uint16_t word = deviceinfo::characterDevice;
    if (sameTerminal(handle, info, STDIN_FILENO)) word |= deviceinfo::consoleInput;
    if (sameTerminal(handle, info, STDOUT_FILENO)) word |= deviceinfo::consoleOutput;
    return DosReply::success(word);
}

// A host device takes no raw mode from us: the bytes pass unchanged either way.
DosReply PosixFileServices::setDeviceInformation(Handle handle, std::uint16_t /*information*/) {
    struct stat info {};
    if (::fstat(handle, &info) != 0) return failOnHost(errno, HostCall::write, HostObject::disk);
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
    const int directory = openAboveStandard(failedDirectory_.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory == -1) return;
    ::syncfs(directory);
    ::close(directory);
}

DosReply PosixFileServices::remember(DosReply reply, std::uint16_t extendedError) {
    lastError_ = extendedError;
    return reply;
}

DosReply PosixFileServices::failOnHost(int errorNumber, HostCall call, HostObject object) {
    const HostFailure failure = translateHostError(errorNumber, call, object);
    return remember(failure.reply, failure.extendedError);
}

DosReply PosixFileServices::failOnPath(int errorNumber, HostCall call, HostObject object,
                                       const std::string& hostPath) {
    failedHandle_ = -1;
    failedDirectory_ = hostPath.substr(0, hostPath.rfind('/') + 1);
    return failOnHost(errorNumber, call, object);
}

DosReply PosixFileServices::failOnHandle(int errorNumber, HostObject object, Handle handle) {
    failedHandle_ = handle;
    failedDirectory_.clear();
    return failOnHost(errorNumber, HostCall::write, object);
}

DosReply PosixFileServices::handleOf(int fd) {
    if (fd > handleMax) {
        ::close(fd);
        return fail(dos::tooManyOpenFiles);
    }
    return DosReply::success(static_cast<Handle>(fd));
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
