#include "host/posix_file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

    DIR* listing = ::opendir(directory.c_str());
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
    struct stat info {};
    if (::stat(resolved.hostPath.c_str(), &info) != 0) {
        return failOnHost(errno, HostCall::open, HostObject::disk);
    }
    if (S_ISDIR(info.st_mode) || (forWriting && isReadOnlyFile(info))) {
        return fail(dos::accessDenied);
    }
    const int flags = (forWriting ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = retryOnInterrupt([&] { return ::open(resolved.hostPath.c_str(), flags); });
    if (fd == -1) return failOnHost(errno, HostCall::open, objectOf(info));

    // The entry may have changed between the look and the open.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || (forWriting && isReadOnlyFile(info))) {
        ::close(fd);
        return fail(dos::accessDenied);
    }
    if (!makeBlocking(fd)) {
        const int error = errno;
        ::close(fd);
        return failOnHost(error, HostCall::open, objectOf(info));
    }
    if (S_ISREG(info.st_mode)) {
        const int lock = (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB;
        // Only a lock that someone else holds refuses the open; a file system without
        // flock support leaves the file unshared, as DOS without SHARE does.
        if (retryOnInterrupt([&] { return ::flock(fd, lock); }) == -1 && errno == EWOULDBLOCK) {
            ::close(fd);
            return failOnHost(EWOULDBLOCK, HostCall::lock, HostObject::disk);
        }
    }
    if (fd > handleMax) {
        ::close(fd);
        return fail(dos::tooManyOpenFiles);
    }
    return DosReply::success(static_cast<Handle>(fd));
}

// Unlike DOS, an existing file is not emptied here: the cut comes with the first
// write-out, under the lock of the open that follows, so a file that another run made
// in the meantime is never emptied by this call.
DosReply PosixFileServices::create(std::string_view fullPath, std::uint16_t attributes) {
    const Resolved resolved = resolve(fullPath, drives_);
    if (resolved.failure) return remember(resolved.failure->reply, resolved.failure->extendedError);
    if (resolved.emptyName) return fail(dos::pathNotFound);
    if (resolved.exists) {
        struct stat info {};
        if (::stat(resolved.hostPath.c_str(), &info) == 0 &&
            (S_ISDIR(info.st_mode) || isReadOnlyFile(info))) {
            return fail(dos::accessDenied);
        }
    }
    const mode_t mode = (attributes & readOnlyAttribute) != 0 ? 0444 : 0666;
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = retryOnInterrupt([&] { return ::open(resolved.hostPath.c_str(), flags, mode); });
    if (fd == -1) return failOnHost(errno, HostCall::create, HostObject::disk);
    if (!makeBlocking(fd)) {
        const int error = errno;
        ::close(fd);
        return failOnHost(error, HostCall::create, HostObject::disk);
    }
    if (fd > handleMax) {
        ::close(fd);
        return fail(dos::tooManyOpenFiles);
    }
    return DosReply::success(static_cast<Handle>(fd));
}

DosReply PosixFileServices::close(Handle handle) {
    // Linux has released the descriptor even when close is interrupted; closing it
    // again could close another file.
    if (::close(handle) == -1 && errno != EINTR) {
        return failOnHost(errno, HostCall::close, HostObject::disk);
    }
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
        if (::fstat(handle, &info) != 0)
            return failOnHost(errno, HostCall::write, HostObject::disk);
        if (!S_ISREG(info.st_mode)) return DosReply::success();
        const off_t position = ::lseek(handle, 0, SEEK_CUR);
        if (position == -1 ||
            retryOnInterrupt([&] { return ::ftruncate(handle, position); }) == -1) {
            return failOnHost(errno, HostCall::write, HostObject::disk);
        }
        return DosReply::success();
    }
    const Transfer transfer = writeAll(handle, from, objectOfFile);
    if (transfer.failure) return remember(transfer.failure->reply, transfer.failure->extendedError);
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

void PosixFileServices::resetDisks() {
    ::sync();
}

DosReply PosixFileServices::remember(DosReply reply, std::uint16_t extendedError) {
    lastError_ = extendedError;
    return reply;
}

DosReply PosixFileServices::failOnHost(int errorNumber, HostCall call, HostObject object) {
    const HostFailure failure = translateHostError(errorNumber, call, object);
    return remember(failure.reply, failure.extendedError);
}

}  // namespace korvade::host
