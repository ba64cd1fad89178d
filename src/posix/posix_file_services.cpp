#include "posix/posix_file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "host/door_name_notice.h"
#include "host/dos_name_rules.h"
#include "posix/descriptor_io.h"
#include "posix/sharing_locks.h"
#include "posix/system_call.h"

namespace korvade::host {

namespace {

constexpr std::uint16_t readOnlyAttribute = 0x01;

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

}  // namespace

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

// The open follows its plan: the walk found the entry and its kind passed the type rule;
// the entry is opened through its directory's descriptor, never followed where the walk
// did not follow it, and held against the plan once it is open.
DosReply PosixFileServices::open(std::string_view fullPath, Access access) {
    OpenPlan plan = planOpen(lookup_, fullPath, access);
    if (plan.refusal) return remember(std::move(*plan.refusal));
    const bool forWriting = plan.forWriting;
    const Resolved& resolved = plan.resolved;
    const std::string& hostPath = resolved.hostPath;
    constexpr std::string_view openingForReading = "cannot open";
    constexpr std::string_view openingForWriting = "cannot open for writing";
    const std::string_view opening = forWriting ? openingForWriting : openingForReading;
    // A serial line or a modem is opened without waiting for its carrier, a FIFO without
    // waiting for its writer: the reads wait for their bytes, within the bound. A link of
    // the host's own is the one entry that the open follows: its text is no path to walk.
    const bool followed = resolved.link && resolved.link->hostsOwn;
    const int flags =
        (forWriting ? O_WRONLY : O_RDONLY) | (followed ? 0 : O_NOFOLLOW) | O_NOCTTY | O_NONBLOCK;
    CallResult<int> opened = openAtAboveStandard(resolved.directory, resolved.name.c_str(), flags);
    // One budget for the lease and the locks; nothing is armed unless a wait is needed.
    WaitTimer wait(lockRetryTotal);
    // Only a lease refuses an open of a file with EWOULDBLOCK: the open broke it, and its
    // holder has lease-break-time to give it up, of which the run waits its own 2 s.
    if (opened.error == EWOULDBLOCK) {
        opened =
            openThroughLease(wait, resolved.directory, resolved.name.c_str(), flags & ~O_NONBLOCK);
        if (opened.error == EINTR) return remember(leaseRefused(hostPath, forWriting));
    }
    if (opened.failed()) {
        if (opened.error == ELOOP && !plan.throughLink()) {
            return fail(dos::accessDenied, refusedOpenCause(plan, opened.error, opening));
        }
        return failRefused(opened.error, HostCall::open, Target::disk, plan, opening);
    }
    const int fd = opened.value;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        closeDescriptor(fd);
        return failRefused(error, HostCall::open, Target::disk, plan, opening);
    }
    if (std::optional<HostFailure> refused = judgeOpened(plan, info)) {
        closeDescriptor(fd);
        return remember(std::move(*refused));
    }
    const bool regularFile = S_ISREG(info.st_mode);
    // O_NONBLOCK does nothing to a regular file: only a device, a FIFO or a socket is made
    // to block again.
    if (!regularFile) {
        if (const CallResult<int> made = makeBlocking(fd); made.failed()) {
            closeDescriptor(fd);
            return failRefused(made.error, HostCall::open, targetOf(info), plan, opening);
        }
        return handOver(fd, resolved.drive, Sharing::none, hostPath, nullptr);
    }
    const DosReply handed = handOver(
        fd, resolved.drive, forWriting ? Sharing::exclusive : Sharing::shared, hostPath, &wait);
    if (forWriting && handed.ok()) {
        const std::string searched = lookup_.createdHostName(lastComponent(fullPath));
        if (std::optional<std::string> notice = nameDoorKitsMiss(hostPath, searched)) {
            notices_.push_back(std::move(*notice));
        }
    }
    return handed;
}

std::span<const std::string> PosixFileServices::notices() {
    return notices_;
}

// Only a new file is made, in the directory the walk holds, and written through the
// handle given here, so that what is written is the file just made and nothing a link or
// another run put under the name. Unlike DOS, a name that exists is not emptied but
// refused with 50h; the channels then open that file as any existing one, where the lock
// and the cut at the first write-out keep the sharing rule.
DosReply PosixFileServices::create(std::string_view fullPath, std::uint16_t attributes) {
    OpenPlan plan = planCreate(lookup_, fullPath);
    if (plan.refusal) return remember(std::move(*plan.refusal));
    const Resolved& resolved = plan.resolved;
    const mode_t mode = (attributes & readOnlyAttribute) != 0 ? 0444 : 0666;
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
    OpenHandles::CreateHold hold(handles_);
    const CallResult<int> created =
        openAtAboveStandard(resolved.directory, resolved.name.c_str(), flags, mode);
    if (created.failed()) {
        if (created.error == EEXIST) {
            // Another run, or anything else, took the name since the listing: the open
            // that follows must find it.
            lookup_.relist(resolved.directory);
            if (std::optional<HostFailure> link = linkTakingName(resolved)) {
                return remember(std::move(*link));
            }
        }
        return failRefused(created.error, HostCall::create, Target::disk, plan, "cannot create");
    }
    // O_EXCL with O_NOFOLLOW made a regular file, which a later lookup in the directory
    // must find.
    lookup_.relist(resolved.directory);
    const DosReply reply = handOver(created.value, resolved.drive, Sharing::exclusive,
                                    resolved.hostPath, nullptr, true);
    if (reply.ok()) hold.keptBy(reply.value);
    return reply;
}

DosReply PosixFileServices::close(Handle handle) {
    if (failedHandle_ == handle) failedHandle_ = -1;
    const CallResult<int> closed = closeDescriptor(handle);
    const DosReply reply = closed.failed() ? failOnClose(closed.error) : DosReply::success();
    handles_.closed(handle);
    return reply;
}

DosReply PosixFileServices::read(Handle handle, std::span<char> into) {
    // A regular file never makes a read wait, so only the clock is asked; anything else
    // is waited on, a FIFO opened without its writer always.
    if (handles_.isRegularFile(handle)) {
        if (readDeadline_.passed()) {
            return remember(readDeadline_.timedOut(handle, handles_.bytesRead(handle)));
        }
    } else if (!readDeadline_.waitForBytes(handle)) {
        return remember(readDeadline_.timedOut(handle, handles_.bytesRead(handle)));
    }
    Transfer transfer = readOnce(handle, into, targetOfFile);
    if (transfer.failure) return failOnTransfer(std::move(transfer), handle, "reading");
    handles_.read(handle, transfer.bytes);
    return DosReply::success(transfer.bytes);
}

WriteReply PosixFileServices::write(Handle handle, std::span<const char> from) {
    if (from.empty()) {
        // DOS cuts a file at its current position on a write of no bytes; on a device
        // such a write does nothing, and neither does it on a file that the create made
        // and nothing has been written to.
        if (handles_.emptyAsCreated(handle)) return DosReply::success();
        if (!handles_.isRegularFile(handle)) {
            struct stat info {};
            const CallResult<int> looked = callOnce([&] { return ::fstat(handle, &info); });
            if (looked.failed()) return failOnWrite(looked.error, handle, "cutting");
            if (!S_ISREG(info.st_mode)) return DosReply::success();
        }
        handles_.beginCut(handle);
        const CallResult<off_t> position = callOnce([&] { return ::lseek(handle, 0, SEEK_CUR); });
        if (position.failed()) return failOnWrite(position.error, handle, "cutting");
        const CallResult<int> cut =
            retryInterrupted([&] { return ::ftruncate(handle, position.value); });
        if (cut.failed()) return failOnWrite(cut.error, handle, "cutting");
        return DosReply::success();
    }
    handles_.written(handle);
    Transfer transfer = writeReportingFailures(handle, from, targetOfFile);
    if (transfer.failure) {
        failedHandle_ = handle;
        failedDirectory_ = -1;
        return failOnTransfer(std::move(transfer), handle, "writing");
    }
    // DOS tells a full disk by the count alone; the host told why.
    if (transfer.bytes < from.size()) {
        return WriteReply(DosReply::success(transfer.bytes),
                          shortWriteCause(handle, transfer, from.size()));
    }
    return DosReply::success(transfer.bytes);
}

// A file answers with the drive it was opened through; a handle that these services did
// not hand over, with C:.
DosReply PosixFileServices::deviceInformation(Handle handle) {
    const OpenHandles::OpenFile* file = handles_.find(handle);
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

Failure PosixFileServices::lastFailure() {
    return lastFailure_;
}

// DOS forgets the buffers of the disk that failed; here the file system of the file
// whose call failed is flushed, not every file system on the machine.
void PosixFileServices::resetDisks() {
    if (failedHandle_ != -1) {
        ::syncfs(failedHandle_);
        return;
    }
    if (failedDirectory_ != -1) ::syncfs(failedDirectory_);
}

void PosixFileServices::boundReading(std::chrono::milliseconds within, std::string_view reading) {
    readDeadline_.start(within, reading);
}

DosReply PosixFileServices::failOnHost(int errorNumber, HostCall call, Target target,
                                       std::string cause) {
    HostFailure failure = translateHostError(errorNumber, call, target);
    failure.lastFailure.cause = std::move(cause);
    return remember(std::move(failure));
}

DosReply PosixFileServices::failRefused(int errorNumber, HostCall call, Target target,
                                        const OpenPlan& plan, std::string_view doing) {
    failedHandle_ = -1;
    failedDirectory_ = plan.resolved.directory;
    return remember(refusedByHost(plan, errorNumber, call, target, doing));
}

DosReply PosixFileServices::failOnWrite(int errorNumber, Handle handle, std::string_view doing) {
    failedHandle_ = handle;
    failedDirectory_ = -1;
    return failOnHandle(errorNumber, HostCall::write, handle, doing);
}

DosReply PosixFileServices::failOnHandle(int errorNumber, HostCall call, Handle handle,
                                         std::string_view doing) {
    return failOnHost(errorNumber, call, Target::disk,
                      descriptorCallCause(doing, handle, errorNumber));
}

DosReply PosixFileServices::failOnTransfer(Transfer transfer, Handle handle,
                                           std::string_view doing) {
    transfer.failure->lastFailure.cause = descriptorCallCause(doing, handle, transfer.hostError);
    return remember(std::move(*transfer.failure));
}

DosReply PosixFileServices::failOnClose(int errorNumber) {
    return failOnHost(errorNumber, HostCall::close, Target::disk, closeCause(errorNumber));
}

DosReply PosixFileServices::handOver(int fd, std::uint8_t drive, Sharing sharing,
                                     const std::string& hostPath, WaitTimer* wait, bool created) {
    if (sharing != Sharing::none) {
        const LockMode mode =
            sharing == Sharing::exclusive ? LockMode::exclusive : LockMode::shared;
        if (std::optional<HostFailure> refused =
                lockForHandOver(fd, mode, created, wait, hostPath)) {
            closeDescriptor(fd);
            return remember(std::move(*refused));
        }
    }
    if (fd > OpenHandles::handleMax) {
        closeDescriptor(fd);
        return fail(dos::tooManyOpenFiles, OpenHandles::pastHandlesCause(fd));
    }
    const auto handle = static_cast<Handle>(fd);
    handles_.add(OpenHandles::OpenFile{handle, drive, sharing != Sharing::none, created});
    return DosReply::success(handle);
}

}  // namespace korvade::host
