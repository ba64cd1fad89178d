#include "host/posix_file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "host/accounts.h"
#include "host/descriptor_io.h"
#include "host/dos_name_rules.h"
#include "host/host_reason.h"
#include "host/joined_text.h"
#include "host/sharing_locks.h"
#include "host/system_call.h"

namespace korvade::host {

namespace {

constexpr std::uint16_t readOnlyAttribute = 0x01;
constexpr mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int handleMax = 0xFFFF;  // a DOS handle has 16 bits

Target targetOf(const struct stat& info) {
    return S_ISCHR(info.st_mode) ? Target::characterDevice : Target::disk;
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

std::string_view kindOfEntry(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO (a named pipe)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISCHR(mode)) return "a character device";
    return "an entry of no kind korvade knows";
}

// Why mayOpen refused an entry of a mode.
std::string refusalOf(const std::string& hostPath, mode_t mode, bool forWriting) {
    if (S_ISDIR(mode)) return joined({hostPath, " is a directory, not a file"});
    if (S_ISREG(mode) && (mode & writeBits) == 0) {
        const std::string digits =
            std::to_string(((mode >> 6) & 7) * 100 + ((mode >> 3) & 7) * 10 + (mode & 7));
        return joined({hostPath, " is read-only (mode 0", digits,
                       "): korvade writes no file that nobody may write, not even as root"});
    }
    return joined({hostPath, " is ", kindOfEntry(mode), ", not a file korvade ",
                   forWriting ? "writes" : "reads"});
}

// A call on a host path that the host refused, with the host's reason; a permission
// refusal says who asked and who owns what.
std::string refusedCall(std::string_view doing, const std::string& hostPath, int error) {
    std::string cause = joined({doing, " ", hostPath, ": ", hostReason(error)});
    if (error == EACCES || error == EPERM) cause += permissionPicture(hostPath);
    return cause;
}

// A file to read that became a link after its lookup found none: its owners were never
// judged.
std::string becameLink(const std::string& hostPath) {
    return hostPath + " became a symbolic link after its lookup, which never judged its owners";
}

}  // namespace

// DOS marks a file read-only with one attribute bit; the host has no such bit, so a
// regular file that nobody may write stands for it. root could write it all the same,
// which is why the mode is checked here and not left to the kernel.
bool isReadOnlyFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & writeBits) == 0;
}

bool mayOpen(const struct stat& info, bool forWriting) {
    if (S_ISDIR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISLNK(info.st_mode)) return false;
    if (!forWriting) return true;
    if (S_ISREG(info.st_mode)) return !isReadOnlyFile(info) && info.st_nlink == 1;
    return S_ISCHR(info.st_mode);
}

// Why mayOpen refused an entry: reading a block device or a link that the lookup did not
// see, writing a file with a second name, an entry whose kind changed after the look, and
// every other kind that may not be opened so.
std::string refusalCause(const struct stat& info, bool forWriting, bool throughLink,
                         const std::string& hostPath) {
    // An entry fit to open is refused only for changing its kind after the look.
    if (mayOpen(info, forWriting)) {
        return joined({hostPath, " changed between the look and the open: it is now ",
                       kindOfEntry(info.st_mode)});
    }
    if (S_ISLNK(info.st_mode) && !forWriting) return becameLink(hostPath);
    if (S_ISBLK(info.st_mode) && !forWriting) {
        return hostPath +
               (throughLink ? " is a symbolic link to a block device" : " is a block device") +
               ", which korvade never opens by name: its bytes would go into the door file";
    }
    if (forWriting && S_ISREG(info.st_mode) && !isReadOnlyFile(info) && info.st_nlink != 1) {
        return hostPath + " has " + std::to_string(info.st_nlink) +
               " hard links: writing it would change the file under its other names too; "
               "remove the other names (find -samefile lists them)";
    }
    return refusalOf(hostPath, info.st_mode, forWriting);
}

Intent intentOf(Access access) {
    switch (access) {
        case Access::writeOnly:
            return Intent::writing;
        case Access::readOnlyShortNameToo:
            return Intent::readingShortNameToo;
        case Access::readOnly:
            break;
    }
    return Intent::reading;
}

std::uint8_t PosixFileServices::currentDrive() {
    return lookup_.currentDrive();
}

DirectoryReply PosixFileServices::currentDirectory(std::uint8_t driveNumber) {
    std::optional<std::string> directory = lookup_.currentDirectory(driveNumber);
    if (!directory) {
        fail(dos::invalidDrive, lookup_.whyNoCurrentDirectory(driveNumber));
        return DirectoryReply{{}, dos::invalidDrive};
    }
    return DirectoryReply{std::move(*directory), 0};
}

DosReply PosixFileServices::open(std::string_view fullPath, Access access) {
    const bool forWriting = access == Access::writeOnly;
    const Intent intent = intentOf(access);
    const Resolved resolved = lookup_.find(fullPath, intent);
    if (resolved.kind == Resolved::Kind::failed) return remember(*resolved.failure);
    // A file missing for writing is no failure: the create comes next.
    if (resolved.kind == Resolved::Kind::missing) {
        if (forWriting) return fail(dos::fileNotFound);
        return failMissing(fullPath, resolved, intent);
    }
    if (resolved.kind == Resolved::Kind::noName) return failNoName(dos::fileNotFound);

    const std::string& hostPath = resolved.hostPath;
    constexpr std::string_view openingForReading = "cannot open";
    constexpr std::string_view openingForWriting = "cannot open for writing";
    const std::string_view opening = forWriting ? openingForWriting : openingForReading;
    const char* path = hostPath.c_str();
    // The entry itself, unless it is a link that the lookup let the read follow: through
    // a link the door file could be written anywhere, and an entry that became a link
    // since the lookup was never judged.
    const bool throughLink = resolved.linkTarget.has_value();
    struct stat info {};
    const CallResult<int> looked =
        callOnce([&] { return throughLink ? ::stat(path, &info) : ::lstat(path, &info); });
    if (looked.failed()) {
        return failRefused(looked.error, HostCall::open, Target::disk, hostPath, opening);
    }
    if (!mayOpen(info, forWriting)) {
        return fail(dos::accessDenied, refusalCause(info, forWriting, throughLink, hostPath));
    }
    // A serial line or a modem is opened without waiting for its carrier, a FIFO without
    // waiting for its writer: the reads wait for their bytes, within the bound.
    const int flags =
        (forWriting ? O_WRONLY : O_RDONLY) | (throughLink ? 0 : O_NOFOLLOW) | O_NOCTTY | O_NONBLOCK;
    const CallResult<int> opened = openAboveStandard(path, flags);
    if (opened.failed()) {
        // The entry became a link after the look.
        if (!throughLink && opened.error == ELOOP) {
            if (forWriting) {
                return failChanged(hostPath,
                                   "became a symbolic link between the look and the open");
            }
            return fail(dos::accessDenied, becameLink(hostPath));
        }
        return failRefused(opened.error, HostCall::open, targetOf(info), hostPath, opening);
    }
    const int fd = opened.value;

    // The entry may have changed between the look and the open; a link, since its owners
    // were judged, may lead elsewhere.
    const mode_t lookedType = info.st_mode & S_IFMT;
    if (::fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) != lookedType ||
        !mayOpen(info, forWriting)) {
        closeDescriptor(fd);
        return fail(dos::accessDenied, refusalCause(info, forWriting, throughLink, hostPath));
    }
    if (throughLink && identityOf(info) != *resolved.linkTarget) {
        closeDescriptor(fd);
        return fail(dos::accessDenied,
                    "symbolic link " + hostPath +
                        " led to another file at the open than when its owners were judged");
    }
    const bool regularFile = S_ISREG(info.st_mode);
    // O_NONBLOCK does nothing to a regular file: only a device, a FIFO or a socket is made
    // to block again.
    if (!regularFile) {
        if (const CallResult<int> made = makeBlocking(fd); made.failed()) {
            closeDescriptor(fd);
            return failRefused(made.error, HostCall::open, targetOf(info), hostPath, opening);
        }
        return handOver(fd, resolved.drive, Sharing::none, Refusal::sharingViolation, hostPath);
    }
    const DosReply handed =
        handOver(fd, resolved.drive, forWriting ? Sharing::exclusive : Sharing::shared,
                 Refusal::sharingViolation, hostPath);
    if (forWriting && handed.ok()) noteNameDoorKitsMiss(fullPath, hostPath);
    return handed;
}

std::span<const std::string> PosixFileServices::notices() {
    return notices_;
}

// Door kits search their directory for the name a create gives the door file, by exact
// case, so one that an earlier tool left as DORINFO1.DEF is rewritten by every run and
// read by no door: the run succeeds, and only this notice tells the board's log why.
void PosixFileServices::noteNameDoorKitsMiss(std::string_view fullPath,
                                             const std::string& hostPath) {
    const std::string_view hostName = std::string_view(hostPath).substr(hostPath.rfind('/') + 1);
    std::size_t start = fullPath.size();
    while (start > 0 && !isPathSeparator(fullPath[start - 1])) --start;
    const std::string searched = lookup_.createdHostName(fullPath.substr(start));
    if (hostName == searched) return;
    notices_.push_back(joined({"korvade: warning: the door file written is ", hostPath,
                               ", a name door kits never search for (they search for ", searched,
                               ", by exact case): remove ", hostName,
                               " once, and the next run creates ", searched}));
}

// Only a new file is made, and written through the handle given here, so that what is
// written is the file just made and nothing a link or another run put under the name.
// Unlike DOS, a name that exists is not emptied but refused with 50h; the channels then
// open that file as any existing one, where the lock and the cut at the first write-out
// keep the sharing rule.
DosReply PosixFileServices::create(std::string_view fullPath, std::uint16_t attributes) {
    const Resolved resolved = lookup_.find(fullPath, Intent::creating);
    if (resolved.kind == Resolved::Kind::failed) return remember(*resolved.failure);
    if (resolved.kind == Resolved::Kind::noName) return failNoName(dos::pathNotFound);
    const std::string& hostPath = resolved.hostPath;
    const mode_t mode = (attributes & readOnlyAttribute) != 0 ? 0444 : 0666;
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
    CreateHold hold(*this);
    const CallResult<int> created = openAboveStandard(hostPath.c_str(), flags, mode);
    if (created.failed()) {
        // A link under the name, even one that leads nowhere, is no file to write.
        struct stat entry {};
        if (created.error == EEXIST && ::lstat(hostPath.c_str(), &entry) == 0 &&
            S_ISLNK(entry.st_mode)) {
            return fail(dos::accessDenied, refusalOf(hostPath, entry.st_mode, true));
        }
        return failRefused(created.error, HostCall::create, Target::disk, hostPath,
                           "cannot create");
    }
    // O_EXCL with O_NOFOLLOW made a regular file.
    return hold.keptBy(
        handOver(created.value, resolved.drive, Sharing::exclusive, Refusal::nameTaken, hostPath));
}

DosReply PosixFileServices::close(Handle handle) {
    if (failedHandle_ == handle) failedHandle_ = -1;
    const CallResult<int> closed = closeDescriptor(handle);
    const DosReply reply = closed.failed() ? failOnClose(closed.error) : DosReply::success();
    forgetOpenFile(handle);
    endCut(handle);
    return reply;
}

DosReply PosixFileServices::read(Handle handle, std::span<char> into) {
    // A regular file never makes a read wait, so only the clock is asked; anything else
    // is waited on, a FIFO opened without its writer always.
    OpenFile* const file = openFileOf(handle);
    const std::uint64_t bytesCame = file == nullptr ? 0 : file->bytesRead;
    if (file != nullptr && file->regularFile) {
        if (readDeadline_.passed()) return remember(readDeadline_.timedOut(handle, bytesCame));
    } else if (!readDeadline_.waitForBytes(handle)) {
        return remember(readDeadline_.timedOut(handle, bytesCame));
    }
    Transfer transfer = readOnce(handle, into, targetOfFile);
    if (transfer.failure) return failOnTransfer(std::move(transfer), handle, "reading");
    if (file != nullptr) file->bytesRead += transfer.bytes;
    return DosReply::success(transfer.bytes);
}

DosReply PosixFileServices::write(Handle handle, std::span<const char> from) {
    if (from.empty()) {
        // DOS cuts a file at its current position on a write of no bytes; on a device
        // such a write does nothing.
        if (!isRegularFile(handle)) {
            struct stat info {};
            const CallResult<int> looked = callOnce([&] { return ::fstat(handle, &info); });
            if (looked.failed()) return failOnWrite(looked.error, handle, "cutting");
            if (!S_ISREG(info.st_mode)) return DosReply::success();
        }
        beginCut(handle);
        const CallResult<off_t> position = callOnce([&] { return ::lseek(handle, 0, SEEK_CUR); });
        if (position.failed()) return failOnWrite(position.error, handle, "cutting");
        const CallResult<int> cut =
            retryInterrupted([&] { return ::ftruncate(handle, position.value); });
        if (cut.failed()) return failOnWrite(cut.error, handle, "cutting");
        return DosReply::success();
    }
    Transfer transfer = writeReportingFailures(handle, from, targetOfFile);
    if (transfer.failure) {
        failedHandle_ = handle;
        failedDirectory_.clear();
        return failOnTransfer(std::move(transfer), handle, "writing");
    }
    // DOS tells a full disk by the count alone; the host told why.
    if (transfer.bytes < from.size()) noteShortWrite(handle, transfer, from.size());
    return DosReply::success(transfer.bytes);
}

// A file answers with the drive it was opened through; a handle that these services did
// not hand over, with C:.
DosReply PosixFileServices::deviceInformation(Handle handle) {
    const OpenFile* file = openFileOf(handle);
    const std::uint8_t drive = file != nullptr ? file->drive : driveC;
    if (file != nullptr && file->regularFile) return DosReply::success(drive);
    struct stat info {};
    const CallResult<int> looked = callOnce([&] { return ::fstat(handle, &info); });
    if (looked.failed()) return failOnHandle(looked.error, HostCall::read, handle, "looking at");
    if (!S_ISCHR(info.st_mode)) return DosReply::success(drive);
    std::uint16_t word = deviceinfo::characterDevice;
    if (sameTerminal(handle, info, STDIN_FILENO)) word |= deviceinfo::consoleInput;
    if (sameTerminal(handle, info, STDOUT_FILENO)) word |= deviceinfo::consoleOutput;
    return DosReply::success(word);
}

// A host device takes no raw mode from us: the bytes pass unchanged either way.
DosReply PosixFileServices::setDeviceInformation(Handle handle, std::uint16_t /*information*/) {
    struct stat info {};
    const CallResult<int> looked = callOnce([&] { return ::fstat(handle, &info); });
    if (looked.failed()) return failOnHandle(looked.error, HostCall::write, handle, "looking at");
    return DosReply::success();
}

std::optional<std::uint16_t> PosixFileServices::extendedError() {
    return lastError_;
}

std::string PosixFileServices::failureCause() {
    return lastCause_;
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

void PosixFileServices::boundReading(std::chrono::milliseconds within, std::string_view reading) {
    readDeadline_.start(within, reading);
}

DosReply PosixFileServices::remember(DosReply reply, std::uint16_t extendedError,
                                     std::string cause) {
    lastError_ = extendedError;
    lastCause_ = std::move(cause);
    return reply;
}

DosReply PosixFileServices::failOnHost(int errorNumber, HostCall call, Target target,
                                       std::string cause) {
    HostFailure failure = translateHostError(errorNumber, call, target);
    failure.cause = std::move(cause);
    return remember(std::move(failure));
}

DosReply PosixFileServices::failOnPath(int errorNumber, HostCall call, Target target,
                                       const std::string& hostPath, std::string cause) {
    failedHandle_ = -1;
    failedDirectory_ = hostPath.substr(0, hostPath.rfind('/') + 1);
    return failOnHost(errorNumber, call, target, std::move(cause));
}

DosReply PosixFileServices::failMissing(std::string_view fullPath, const Resolved& missing,
                                        Intent intent) {
    return fail(dos::fileNotFound, lookup_.whyMissing(fullPath, missing, intent));
}

DosReply PosixFileServices::failNoName(std::uint16_t code) {
    return fail(code, "the name ends in a separator, so it names a directory and no file");
}

DosReply PosixFileServices::failRefused(int errorNumber, HostCall call, Target target,
                                        const std::string& hostPath, std::string_view doing) {
    // A name taken meanwhile is no failure of a create: the channels open what took it.
    std::string cause = call == HostCall::create && errorNumber == EEXIST
                            ? std::string()
                            : refusedCall(doing, hostPath, errorNumber);
    return failOnPath(errorNumber, call, target, hostPath, std::move(cause));
}

DosReply PosixFileServices::failChanged(const std::string& hostPath, std::string_view change) {
    return fail(dos::accessDenied, joined({hostPath, " ", change}));
}

DosReply PosixFileServices::failOnWrite(int errorNumber, Handle handle, std::string_view doing) {
    failedHandle_ = handle;
    failedDirectory_.clear();
    return failOnHandle(errorNumber, HostCall::write, handle, doing);
}

DosReply PosixFileServices::failOnHandle(int errorNumber, HostCall call, Handle handle,
                                         std::string_view doing) {
    return failOnHost(errorNumber, call, Target::disk,
                      joined({doing, " ", pathOf(handle), ": ", hostReason(errorNumber)}));
}

DosReply PosixFileServices::failOnTransfer(Transfer transfer, Handle handle,
                                           std::string_view doing) {
    transfer.failure->cause =
        joined({doing, " ", pathOf(handle), ": ", hostReason(transfer.hostError)});
    return remember(std::move(*transfer.failure));
}

// The descriptor is gone, and the host's path of it with it; the cause line names the file.
DosReply PosixFileServices::failOnClose(int errorNumber) {
    return failOnHost(errorNumber, HostCall::close, Target::disk,
                      joined({"closing the file failed: ", hostReason(errorNumber),
                              " (what was written may not have reached the disk)"}));
}

// A write that took fewer bytes than asked is no failed call, but the channels raise its
// number: it gets a cause of its own.
void PosixFileServices::noteShortWrite(Handle handle, const Transfer& transfer, std::size_t asked) {
    const std::string took =
        joined({std::to_string(transfer.bytes), " of ", std::to_string(asked), " bytes"});
    lastCause_ = transfer.hostError != 0
                     ? joined({"writing ", pathOf(handle), ": ", hostReason(transfer.hostError),
                               " (", took, " taken)"})
                     : joined({"writing ", pathOf(handle), ": the host took ", took});
}

DosReply PosixFileServices::handOver(int fd, std::uint8_t drive, Sharing sharing, Refusal refusal,
                                     const std::string& hostPath) {
    if (sharing != Sharing::none) {
        const LockMode mode =
            sharing == Sharing::exclusive ? LockMode::exclusive : LockMode::shared;
        // The create gives way at once: the open that follows it waits.
        MonotonicClock* clock = refusal == Refusal::nameTaken ? nullptr : &readDeadline_.clock();
        if (const std::optional<LockRefusal> refused = takeSharingLocks(fd, mode, clock)) {
            closeDescriptor(fd);
            if (refusal == Refusal::nameTaken) return fail(dos::fileExists);
            HostFailure failure = translateHostError(EWOULDBLOCK, HostCall::lock, Target::disk);
            failure.cause = lockRefusalCause(hostPath, mode, *refused);
            return remember(std::move(failure));
        }
    }
    if (fd > handleMax) {
        closeDescriptor(fd);
        return fail(dos::tooManyOpenFiles, joined({"descriptor ", std::to_string(fd),
                                                   " is past the 65,535 handles of DOS"}));
    }
    const auto handle = static_cast<Handle>(fd);
    openFiles_.push_back(OpenFile{handle, drive, sharing != Sharing::none, 0});
    return DosReply::success(handle);
}

// The host tells the path of an open descriptor as it stands now: a good run keeps no
// path of its own for a failure that may never come.
std::string PosixFileServices::pathOf(Handle handle) {
    const std::string link = joined({"/proc/self/fd/", std::to_string(handle)});
    std::string path(PATH_MAX, '\0');
    const CallResult<ssize_t> got =
        callOnce([&] { return ::readlink(link.c_str(), path.data(), path.size()); });
    if (got.failed() || got.value == 0) return joined({"descriptor ", std::to_string(handle)});
    path.resize(static_cast<std::size_t>(got.value));
    return path;
}

const PosixFileServices::OpenFile* PosixFileServices::openFileOf(Handle handle) const {
    const auto found = std::ranges::find(openFiles_, handle, &OpenFile::handle);
    return found == openFiles_.end() ? nullptr : &*found;
}

PosixFileServices::OpenFile* PosixFileServices::openFileOf(Handle handle) {
    const auto found = std::ranges::find(openFiles_, handle, &OpenFile::handle);
    return found == openFiles_.end() ? nullptr : &*found;
}

bool PosixFileServices::isRegularFile(Handle handle) const {
    const OpenFile* file = openFileOf(handle);
    return file != nullptr && file->regularFile;
}

void PosixFileServices::forgetOpenFile(Handle handle) {
    const auto found = std::ranges::find(openFiles_, handle, &OpenFile::handle);
    if (found != openFiles_.end()) openFiles_.erase(found);
}

// A hang-up, or any other signal that ends or stops the program, between the cut and the
// close would leave the file empty, and the next door started on it would greet nobody.
void PosixFileServices::beginCut(Handle handle) {
    if (std::find(cutHandles_.begin(), cutHandles_.end(), handle) != cutHandles_.end()) return;
    if (cutHandles_.empty()) signalHold_ = holdSignals();
    cutHandles_.push_back(handle);
}

PosixFileServices::CreateHold::CreateHold(PosixFileServices& files)
    : files_(files), began_(files.cutHandles_.empty()) {
    if (began_) files_.signalHold_ = holdSignals();
}

PosixFileServices::CreateHold::~CreateHold() {
    if (began_ && !kept_) letGoSignals(files_.signalHold_);
}

DosReply PosixFileServices::CreateHold::keptBy(DosReply reply) {
    if (reply.ok()) {
        files_.cutHandles_.push_back(reply.value);
        kept_ = true;
    }
    return reply;
}

void PosixFileServices::endCut(Handle handle) {
    const auto found = std::find(cutHandles_.begin(), cutHandles_.end(), handle);
    if (found == cutHandles_.end()) return;
    cutHandles_.erase(found);
    if (cutHandles_.empty()) letGoSignals(signalHold_);
}

}  // namespace korvade::host
