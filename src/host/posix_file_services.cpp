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
constexpr std::uint8_t driveNumberC = 3;        // function 47h counts 1 for A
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

// DOS marks a file read-only with one attribute bit; the host has no such bit, so a
// regular file that nobody may write stands for it. root could write it all the same,
// which is why the mode is checked here and not left to the kernel.
bool isReadOnlyFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & writeBits) == 0;
}

HostObject objectOf(const struct stat& info) {
    return S_ISCHR(info.st_mode) ? HostObject::characterDevice : HostObject::disk;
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

EntryKind kindOf(std::string& directory, const dirent& entry) {
    if (entry.d_type == DT_DIR) return EntryKind{true, 0};
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return EntryKind{false, 0};
    const std::size_t directoryBytes = directory.size();
    appendHost(directory, entry.d_name);
    struct stat info {};
    const int result = ::stat(directory.c_str(), &info);
    const int error = errno;
    directory.resize(directoryBytes);
    if (result == 0) return EntryKind{S_ISDIR(info.st_mode), 0};
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return EntryKind{false, 0};
    return EntryKind{false, error};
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
    bool decided() const { return count_ > 1; }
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
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return FoundEntry{Outcome::failed, {}, errno};
    Tally byName;       // bytes or letters folded; for a directory, its 8.3 name too
    Tally byShortName;  // last component for reading: only the 8.3 name
    int hostError = 0;
    const char firstByte = foldLetter(component.front());
    while (!byName.decided()) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            hostError = errno;
            break;
        }
        // Every way of answering keeps the entry's first byte, letters folded, so most
        // entries are passed over at once.
        if (foldLetter(entry->d_name[0]) != firstByte) continue;
        const std::string_view name = entry->d_name;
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
    ::closedir(listing);
    if (hostError != 0) return FoundEntry{Outcome::failed, {}, hostError};
    return byName.empty() ? std::move(byShortName).result() : std::move(byName).result();
}

// Where a full path leads on the host.
struct Resolved {
    std::string hostPath;  // the last component as found, or as it would be made
    bool exists = false;
    bool emptyName = false;  // the path ends in a separator
    std::optional<HostFailure> failure;
};

Resolved resolve(std::string_view fullPath, Intent intent, KnownPaths& known) {
    const auto failed = [](std::uint16_t code) {
        return Resolved{{}, false, false, HostFailure{DosReply::failure(code), code}};
    };
    const auto pathNotFound = [&failed] { return failed(dos::pathNotFound); };
    // Drive C: is the only drive; a path on any other names nothing.
    if (fullPath.size() < 3 || (fullPath[0] != 'C' && fullPath[0] != 'c') || fullPath[1] != ':' ||
        !isSeparator(fullPath[2]) || fullPath.find('\0') != std::string_view::npos) {
        return pathNotFound();
    }
    // One path grows component by component, from the deepest directory that the path
    // before this one found too; found names are as long as the DOS ones except long
    // names reached by their 8.3 names.
    std::string hostPath;
    // The create right after an open for writing that found no file makes it where that
    // open looked; any other call ends the expectation.
    if (known.takeExpectedCreate(fullPath, hostPath) && intent == Intent::creating) {
        return Resolved{std::move(hostPath), false, false, std::nullopt};
    }
    hostPath.reserve(fullPath.size() + 16);
    hostPath.assign("/");
    std::size_t start = known.follow(fullPath, hostPath) + 1;
    for (;;) {
        std::size_t end = start;
        while (end < fullPath.size() && !isSeparator(fullPath[end])) ++end;
        const std::string_view component = fullPath.substr(start, end - start);
        const bool last = end == fullPath.size();
        if (last && component.empty()) return Resolved{hostPath, false, true, std::nullopt};
        if (component.empty()) return pathNotFound();
        const Role role = !last                       ? Role::directory
                          : intent == Intent::reading ? Role::lastForReading
                                                      : Role::lastByName;
        FoundEntry found = findEntry(hostPath, component, role);
        switch (found.outcome) {
            case Outcome::failed:
                return Resolved{{},
                                false,
                                false,
                                translateHostError(found.hostError, HostCall::directoryLookup,
                                                   HostObject::disk)};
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
                return Resolved{std::move(hostPath), false, false, std::nullopt};
            case Outcome::found:
                appendHost(hostPath, found.name);
                if (last) return Resolved{std::move(hostPath), true, false, std::nullopt};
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
    return driveC;
}

DirectoryReply PosixFileServices::currentDirectory(std::uint8_t driveNumber) {
    const auto invalid = [this] {
        lastError_ = dos::invalidDrive;
        return DirectoryReply{{}, dos::invalidDrive};
    };
    if (driveNumber != driveNumberDefault && driveNumber != driveNumberC) return invalid();
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return invalid();
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    // Linux marks a directory outside the process's root with "(unreachable)".
    if (buffer.empty() || buffer.front() != '/') return invalid();
    knownPaths_.knowWorkingDirectory('C', "/", buffer);
    std::string directory = buffer.substr(1);
    for (char& byte : directory) {
        if (byte == '/') byte = '\\';
    }
    return DirectoryReply{std::move(directory), 0};
}

DosReply PosixFileServices::open(std::string_view fullPath, Access access) {
    const Resolved resolved = resolve(
        fullPath, access == Access::writeOnly ? Intent::writing : Intent::reading, knownPaths_);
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
    const Resolved resolved = resolve(fullPath, Intent::creating, knownPaths_);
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
