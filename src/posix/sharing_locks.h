#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_errors.h"
#include "posix/system_call.h"
#include "posix/wait_timer.h"

namespace korvade::host {

// A lock that another process holds, or a lease it must give up, is waited for this long
// in all before the open gives up: a reader that holds the file a moment (a door, a
// backup, a script's `flock -s`) does not stop the run, and one that keeps holding it does
// so for 2 s.
inline constexpr std::chrono::milliseconds lockRetryTotal{2000};

enum class LockMode : std::uint8_t { shared, exclusive };

// What refused the locks, as far as the host tells.
struct LockRefusal {
    enum class Kind : std::uint8_t {
        flock,             // an flock(2) lock
        record,            // a POSIX record lock (fcntl F_SETLK, lockf): its process is known
        openFile,          // an open-file-description lock: no process is named
        recordOrOpenFile,  // one of the two, let go before it could be asked about
    };
    Kind kind = Kind::flock;
    std::optional<LockMode> holderMode;  // the holder's lock, where it is known
    int holderPid = 0;                   // a record lock's process, otherwise 0
};

// Takes the sharing locks on an open file: an flock(2) lock and an open-file-description
// lock over the whole file, which POSIX record locks meet, so that programs using either
// take part. Only a lock that someone else holds refuses them; a file system without
// support for one kind leaves the file unshared by it, as DOS without SHARE does. Both
// are first tried without waiting. With a wait, a refusal is then waited out in the
// kernel's queue (a blocking flock, then F_OFD_SETLKW) within the wait's budget, so that
// a holder that lets go for any moment hands the file to the run; without one, the first
// refusal stands. Nothing when the locks are taken; otherwise the refusal, and no lock is
// kept.
std::optional<LockRefusal> takeSharingLocks(int fd, LockMode mode, WaitTimer* wait);

// The record or open-file-description lock that another holder keeps and that would
// refuse a lock of the mode given, with its process where it has one, as F_OFD_GETLK
// tells it; nothing when no such lock is held. The descriptor may be open for reading
// only.
std::optional<LockRefusal> recordLockHolder(int fd, LockMode mode);

// What a check of the setup learns of the locks on a file, asked now and without taking
// one: the lock of another holder that would refuse the locks of the mode given, or
// nothing; and, where the flock(2) locks could not be asked, why.
struct LockLook {
    std::optional<LockRefusal> refusal;
    std::string flocksNotAsked;  // empty when they were asked
};

// The record or open-file-description lock that F_OFD_GETLK names, and the flock(2)
// locks that /proc/locks lists for the file's device and inode, which no call asks
// without taking one. The descriptor may be open for reading only.
LockLook lockThatWouldRefuse(int fd, LockMode mode);

// The flock(2) lock that /proc/locks shows on the file of that device and inode and that
// would refuse a lock of the mode given. The text is the table as the kernel writes it.
std::optional<LockRefusal> flockHolderIn(std::string_view table, unsigned major, unsigned minor,
                                         unsigned long long inode, LockMode mode);

// How long a lock refused: for all of lockRetryTotal, at an open; or now, as a check of
// the setup asks without waiting.
enum class LockTime : std::uint8_t { wholeRetry, now };

// The cause of a lock refused: the host path, the lock that refused and its holder, or
// where the holder is not told, the commands that name it.
std::string lockRefusalCause(std::string_view hostPath, LockMode wanted, const LockRefusal& refusal,
                             LockTime held = LockTime::wholeRetry);

// The cause of an open that a lease kept refusing (fcntl F_SETLEASE): the open broke the
// lease, and its holder did not give it up within lockRetryTotal.
std::string leaseRefusalCause(std::string_view hostPath, bool forWriting);

// The refusals that an open answers for them: the sharing violation of a lock refused
// (EWOULDBLOCK's reply), with lockRefusalCause's words; the same for a lease that stayed,
// with leaseRefusalCause's.
[[gnu::cold]] HostFailure lockRefused(std::string_view hostPath, LockMode wanted,
                                      const LockRefusal& refusal,
                                      LockTime held = LockTime::wholeRetry);
[[gnu::cold]] HostFailure leaseRefused(std::string_view hostPath, bool forWriting);

// The locks that an open or a create hands a regular file over with, taken as
// takeSharingLocks takes them; nothing when they are taken, otherwise the refusal that
// the open or the create answers. A create gives way at once, with the name taken (50h):
// the holder has opened the file that the create made an instant before, and has it as if
// it had made it; the open that follows waits. An open waits within wait's budget, where
// one is given, and gives the sharing violation with the cause that names hostPath. Inline,
// as every open of a file takes it; its refusal is made out of line.
inline std::optional<HostFailure> lockForHandOver(int fd, LockMode mode, bool creating,
                                                  WaitTimer* wait, std::string_view hostPath) {
    const std::optional<LockRefusal> refused =
        takeSharingLocks(fd, mode, creating ? nullptr : wait);
    if (!refused) return std::nullopt;
    if (creating) return HostFailure::ofCode(dos::fileExists, {});
    return lockRefused(hostPath, mode, *refused);
}

// The open of a regular file that a lease refused, made again in the kernel's queue while
// the lease breaks, within wait's budget: the entry name below the directory descriptor,
// with the open's own flags (blocking), moved above the standard descriptors. EINTR when
// the budget ran out.
CallResult<int> openThroughLease(WaitTimer& wait, int directory, const char* name, int flags);

}  // namespace korvade::host
