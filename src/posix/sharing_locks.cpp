#include "posix/sharing_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "posix/system_call.h"

namespace korvade::host {

namespace {

struct flock wholeFile(LockMode mode) {
    struct flock region {};
    region.l_type = mode == LockMode::exclusive ? F_WRLCK : F_RDLCK;
    region.l_whence = SEEK_SET;
    return region;
}

// Both locks once, without waiting. A refusal of the second gives up the first, so that
// no half of the pair is held while the open waits or fails.
std::optional<LockRefusal> tryLocks(int fd, LockMode mode) {
    const int kind = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (retryInterrupted([&] { return ::flock(fd, kind); }).error == EWOULDBLOCK) {
        // A shared lock is refused only by an exclusive one.
        LockRefusal refusal;
        if (mode == LockMode::shared) refusal.holderMode = LockMode::exclusive;
        return refusal;
    }
    struct flock region = wholeFile(mode);
    const int error = retryInterrupted([&] { return ::fcntl(fd, F_OFD_SETLK, &region); }).error;
    if (error != EAGAIN && error != EACCES) return std::nullopt;
    ::flock(fd, LOCK_UN);
    return LockRefusal{LockRefusal::Kind::recordOrOpenFile, std::nullopt, 0};
}

LockRefusal askHolder(int fd, LockMode mode) {
    return recordLockHolder(fd, mode).value_or(
        LockRefusal{LockRefusal::Kind::recordOrOpenFile, std::nullopt, 0});
}

std::string holderLock(const LockRefusal& refusal) {
    const bool writes = refusal.holderMode == LockMode::exclusive;
    switch (refusal.kind) {
        case LockRefusal::Kind::flock:
            if (!refusal.holderMode) return "flock lock";
            return writes ? "exclusive flock lock" : "shared flock lock";
        case LockRefusal::Kind::record:
            return writes ? "record write lock (fcntl or lockf)"
                          : "record read lock (fcntl or lockf)";
        case LockRefusal::Kind::openFile:
            return writes ? "open-file-description write lock" : "open-file-description read lock";
        case LockRefusal::Kind::recordOrOpenFile:
            break;
    }
    return "record or open-file-description lock";
}

}  // namespace

// The wait is armed only once a lock has been refused, so that a run that meets no
// holder pays nothing for it.
std::optional<LockRefusal> takeSharingLocks(int fd, LockMode mode, WaitTimer* wait) {
    std::optional<LockRefusal> refusal = tryLocks(fd, mode);
    if (!refusal || wait == nullptr) return refusal;
    // The same pair in the same order as every other run takes it, now in the queue: the
    // flock first, then the record lock, and a record lock still held at the end gives up
    // the flock taken.
    const int kind = mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
    if (wait->wait([&] { return ::flock(fd, kind); }).error == EINTR) {
        LockRefusal flockRefusal;
        if (mode == LockMode::shared) flockRefusal.holderMode = LockMode::exclusive;
        return flockRefusal;
    }
    struct flock region = wholeFile(mode);
    if (wait->wait([&] { return ::fcntl(fd, F_OFD_SETLKW, &region); }).error == EINTR) {
        ::flock(fd, LOCK_UN);
        return askHolder(fd, mode);
    }
    return std::nullopt;
}

// F_OFD_GETLK names the process of a record lock; an open-file-description lock belongs
// to no process, and it answers -1.
std::optional<LockRefusal> recordLockHolder(int fd, LockMode mode) {
    struct flock region = wholeFile(mode);
    if (::fcntl(fd, F_OFD_GETLK, &region) != 0 || region.l_type == F_UNLCK) return std::nullopt;
    LockRefusal refusal{LockRefusal::Kind::openFile, std::nullopt, 0};
    refusal.holderMode = region.l_type == F_WRLCK ? LockMode::exclusive : LockMode::shared;
    if (region.l_pid > 0) {
        refusal.kind = LockRefusal::Kind::record;
        refusal.holderPid = region.l_pid;
    }
    return refusal;
}

std::optional<LockRefusal> lockThatWouldRefuse(int fd, LockMode mode) {
    if (std::optional<LockRefusal> held = recordLockHolder(fd, mode)) return held;
    const int kind = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (retryInterrupted([&] { return ::flock(fd, kind); }).error == EWOULDBLOCK) {
        LockRefusal refusal;
        if (mode == LockMode::shared) refusal.holderMode = LockMode::exclusive;
        return refusal;
    }
    ::flock(fd, LOCK_UN);
    return std::nullopt;
}

std::string lockRefusalCause(std::string_view hostPath, LockMode wanted, const LockRefusal& refusal,
                             LockTime held) {
    const std::string path(hostPath);
    std::string cause =
        path + (held == LockTime::wholeRetry ? " stayed locked by " : " is locked by ");
    cause += refusal.holderPid > 0 ? "process " + std::to_string(refusal.holderPid)
                                   : std::string("another process");
    const std::string retry = std::to_string(lockRetryTotal.count() / 1000) + " s";
    cause += held == LockTime::wholeRetry ? " for " + retry + ": its " : ": its ";
    cause += holderLock(refusal);
    cause += held == LockTime::wholeRetry ? " refused the " : " refuses the ";
    cause += wanted == LockMode::exclusive ? "exclusive lock korvade takes to write the file"
                                           : "shared lock korvade takes to read the file";
    if (held == LockTime::now) cause += ", which a run tries again for " + retry;
    if (refusal.holderPid <= 0) cause += "; lslocks or fuser " + path + " names the holder";
    return cause;
}

std::string leaseRefusalCause(std::string_view hostPath, bool forWriting) {
    const std::string path(hostPath);
    const std::string retry = std::to_string(lockRetryTotal.count() / 1000) + " s";
    return path + " stayed leased by another process for " + retry + ": its lease (fcntl " +
           "F_SETLEASE), which korvade's open " + (forWriting ? "for writing " : "") +
           "broke, was not given up; lslocks or fuser " + path + " names the holder";
}

}  // namespace korvade::host
