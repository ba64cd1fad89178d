#include "posix/sharing_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "host/host_reason.h"
#include "posix/descriptor_io.h"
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

namespace {

// A number at the start of the text, and the separator after it (or the text's end, for
// '\0'), taken off the text.
template <typename Number>
bool takeNumber(std::string_view& text, Number& number, int base, char separator) {
    const char* const last = text.data() + text.size();
    const auto [at, fault] = std::from_chars(text.data(), last, number, base);
    if (fault != std::errc{}) return false;
    text.remove_prefix(static_cast<std::size_t>(at - text.data()));
    if (separator == '\0') return text.empty();
    if (text.empty() || text.front() != separator) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF", the device's
// numbers in hex and the inode in decimal; a waiter's line has "->" before its kind and
// holds nothing.
std::optional<LockRefusal> flockHolderIn(std::string_view table, unsigned major, unsigned minor,
                                         unsigned long long inode, LockMode mode) {
    while (!table.empty()) {
        const std::size_t end = std::min(table.find('\n'), table.size());
        std::string_view line = table.substr(0, end);
        table.remove_prefix(std::min(end + 1, table.size()));
        std::array<std::string_view, 6> words{};
        std::size_t count = 0;
        while (count < words.size()) {
            const std::size_t start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            const std::size_t stop = std::min(line.find(' '), line.size());
            words[count++] = line.substr(0, stop);
            line.remove_prefix(stop);
        }
        if (count < words.size() || words[1] != "FLOCK") continue;
        unsigned heldMajor = 0;
        unsigned heldMinor = 0;
        unsigned long long heldInode = 0;
        std::string_view file = words[5];
        if (!takeNumber(file, heldMajor, 16, ':') || !takeNumber(file, heldMinor, 16, ':') ||
            !takeNumber(file, heldInode, 10, '\0')) {
            continue;
        }
        if (heldMajor != major || heldMinor != minor || heldInode != inode) continue;
        const bool writes = words[3] == "WRITE";
        // A shared lock is refused only by an exclusive one.
        if (mode == LockMode::shared && !writes) continue;
        LockRefusal refusal;
        refusal.holderMode = writes ? LockMode::exclusive : LockMode::shared;
        int pid = 0;
        if (std::from_chars(words[4].data(), words[4].data() + words[4].size(), pid).ec ==
                std::errc{} &&
            pid > 0) {
            refusal.holderPid = pid;
        }
        return refusal;
    }
    return std::nullopt;
}

// An flock(2) lock is asked by no call but its taking, and taking one, even for a moment,
// is a lock that a run started meanwhile meets: the kernel's table is read instead.
LockLook lockThatWouldRefuse(int fd, LockMode mode) {
    LockLook look;
    look.refusal = recordLockHolder(fd, mode);
    if (look.refusal) return look;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        look.flocksNotAsked = hostReason(errno);
        return look;
    }
    const CallResult<int> table = openAtAboveStandard(AT_FDCWD, "/proc/locks", O_RDONLY | O_NOCTTY);
    if (table.failed()) {
        look.flocksNotAsked = "/proc/locks: " + hostReason(table.error);
        return look;
    }
    std::string text;
    std::array<char, 4096> block{};
    for (;;) {
        const CallResult<ssize_t> got =
            retryInterrupted([&] { return ::read(table.value, block.data(), block.size()); });
        if (got.failed()) {
            look.flocksNotAsked = "/proc/locks: " + hostReason(got.error);
            closeDescriptor(table.value);
            return look;
        }
        if (got.value == 0) break;
        text.append(block.data(), static_cast<std::size_t>(got.value));
    }
    closeDescriptor(table.value);
    look.refusal = flockHolderIn(text, major(info.st_dev), minor(info.st_dev), info.st_ino, mode);
    return look;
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

HostFailure lockRefused(std::string_view hostPath, LockMode wanted, const LockRefusal& refusal,
                        LockTime held) {
    HostFailure failure = translateHostError(EWOULDBLOCK, HostCall::lock, Target::disk);
    failure.lastFailure.cause = lockRefusalCause(hostPath, wanted, refusal, held);
    return failure;
}

HostFailure leaseRefused(std::string_view hostPath, bool forWriting) {
    HostFailure failure = translateHostError(EWOULDBLOCK, HostCall::lock, Target::disk);
    failure.lastFailure.cause = leaseRefusalCause(hostPath, forWriting);
    return failure;
}

// Made once each time: the timer's EINTR ends the wait. The entry is still opened through
// its directory, never followed, and judged as the first open would have been.
CallResult<int> openThroughLease(WaitTimer& wait, int directory, const char* name, int flags) {
    const CallResult<int> opened =
        wait.wait([&] { return ::openat(directory, name, flags | O_CLOEXEC); });
    return opened.error == EINTR ? opened : movedAboveStandard(opened);
}

}  // namespace korvade::host
