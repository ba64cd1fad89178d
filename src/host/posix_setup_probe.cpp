/*
 * Answers the questions of a setup check without changing the host: who the run acts as, which
 * drives it has, where a path leads, and whether that place could be written and locked. look goes
 * first, since writeAccess and locks work from the ProbedFile it fills, above all its host path. A
 * host error becomes a DOS answer through hostRefusal, with the cause told in host terms, so a
 * failed question still yields something to report.
 */
#include "host/posix_setup_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "host/accounts.h"
#include "host/descriptor_io.h"
#include "host/dos_name_rules.h"
#include "host/dos_names.h"
#include "host/host_errors.h"
#include "host/host_reason.h"
#include "host/posix_file_services.h"
#include "host/sharing_locks.h"
#include "host/system_call.h"

namespace korvade::host {

namespace {

EntryType entryTypeOf(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::regularFile;
    if (S_ISDIR(mode)) return EntryType::directory;
    if (S_ISCHR(mode)) return EntryType::characterDevice;
    if (S_ISBLK(mode)) return EntryType::blockDevice;
    if (S_ISFIFO(mode)) return EntryType::fifo;
    if (S_ISSOCK(mode)) return EntryType::socket;
    if (S_ISLNK(mode)) return EntryType::symbolicLink;
    return EntryType::other;
}

// The reply and the extended error both come from one translation of the errno, so they agree; the
// cause is the caller's own text.
ProbeFailure hostRefusal(int errorNumber, HostCall call, Target target, std::string cause) {
    const HostFailure failure = translateHostError(errorNumber, call, target);
    return ProbeFailure{failure.reply, failure.extendedError, std::move(cause)};
}

// The result is a view into fullPath and lives no longer than it does. It is empty when the path
// ends in a separator, and the whole path when it has none.
std::string_view lastComponent(std::string_view fullPath) {
    std::size_t start = fullPath.size();
    while (start > 0 && !isPathSeparator(fullPath[start - 1])) --start;
    return fullPath.substr(start);
}

// "/doors/node1" gives "/doors", "/node1" gives "/", and a bare "node1" gives ".", so the result
// is never empty for a path relative to the working directory.
std::string directoryOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

// The time since the entry's last change of data, by the system's clock.
std::optional<std::chrono::seconds> ageOf(const struct stat& info) {
    struct timespec now {};
    // Whole seconds are compared: a change later within the current second counts as an age of 0,
    // and one in a later second has no age.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < info.st_mtim.tv_sec) {
        return std::nullopt;
    }
    return std::chrono::seconds(now.tv_sec - info.st_mtim.tv_sec);
}

}  // namespace

RunUser PosixSetupProbe::user() {
    // The effective ids, the ones writeAccess has faccessat judge by, so the user reported is the
    // user the answers hold for.
    const std::uint32_t uid = ::geteuid();
    return RunUser{userName(uid), uid, ::getegid()};
}

DriveTable PosixSetupProbe::drives() {
    DriveTable table;
    table.fromVariables = !drives_.isDefault();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (const std::optional<std::string_view> root = drives_.hostRoot(letter)) {
            table.drives.push_back(DriveRoot{letter, std::string(*root)});
        }
    }
    return table;
}

// As PosixFileServices::open looks before it opens: the lookup, then the entry itself, or
// what a link leads to where the lookup followed it, judged by the same rule.
ProbedFile PosixSetupProbe::look(std::string_view fullPath, Access access) {
    const bool forWriting = access == Access::writeOnly;
    ProbedFile probed;
    // Set before the lookup, so each outcome below carries it, a failed one too.
    probed.createdName = createdHostName(lastComponent(fullPath), caseKept_);
    Resolved resolved = lookup_.find(fullPath, intentOf(access));
    // The create that follows an open for writing which found no file.
    if (resolved.kind == Resolved::Kind::missing && forWriting) {
        // This answer replaces the first one whole: hostPath becomes the place the create would
        // use, and a lookup that fails for the create is reported as failed, not as missing.
        resolved = lookup_.find(fullPath, Intent::creating);
    }
    switch (resolved.kind) {
        case Resolved::Kind::failed:
            probed.kind = ProbedFile::Kind::failed;
            probed.failure = ProbeFailure{resolved.failure->reply, resolved.failure->extendedError,
                                          std::move(resolved.failure->cause)};
            return probed;
        case Resolved::Kind::noName:
            probed.kind = ProbedFile::Kind::noName;
            return probed;
        case Resolved::Kind::missing:
            probed.kind = ProbedFile::Kind::missing;
            probed.hostPath = std::move(resolved.hostPath);
            return probed;
        case Resolved::Kind::existing:
            break;
    }
    probed.hostPath = std::move(resolved.hostPath);
    const char* path = probed.hostPath.c_str();
    // Without a followed link, lstat describes the entry itself, so a link is judged as a link;
    // stat is used only where the lookup has already gone through one.
    const bool throughLink = resolved.linkTarget.has_value();
    struct stat info {};
    const CallResult<int> looked =
        callOnce([&] { return throughLink ? ::stat(path, &info) : ::lstat(path, &info); });
    // An entry that vanishes between the lookup and this call ends here as a failure of the open,
    // not as missing.
    if (looked.failed()) {
        probed.kind = ProbedFile::Kind::failed;
        probed.failure = hostRefusal(looked.error, HostCall::open, Target::disk,
                                     probed.hostPath + ": " + hostReason(looked.error));
        return probed;
    }
    // Type and age are filled in before the entry is judged, so a refused entry still says what it
    // is.
    probed.type = entryTypeOf(info.st_mode);
    probed.age = ageOf(info);
    if (!mayOpen(info, forWriting)) {
        probed.kind = ProbedFile::Kind::failed;
        std::string cause = refusalCause(info, forWriting, throughLink, probed.hostPath);
        probed.failure =
            ProbeFailure{DosReply::failure(dos::accessDenied), dos::accessDenied, std::move(cause)};
        return probed;
    }
    probed.kind = ProbedFile::Kind::existing;
    return probed;
}

// faccessat(2) with the effective ids, as the open and the create are judged: the file
// itself for writing, or its directory for writing and searching.
std::optional<ProbeFailure> PosixSetupProbe::writeAccess(const ProbedFile& file) {
    // Every kind but missing is treated as an existing file, so the caller passes a ProbedFile
    // whose hostPath look has filled in.
    const bool creating = file.kind == ProbedFile::Kind::missing;
    const std::string path = creating ? directoryOf(file.hostPath) : file.hostPath;
    // Making a directory entry takes write and search permission on the directory; writing a file
    // takes write permission alone.
    const int mode = creating ? W_OK | X_OK : W_OK;
    const CallResult<int> asked =
        callOnce([&] { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS); });
    if (!asked.failed()) return std::nullopt;
    std::string cause = std::string(creating ? "no file can be made in " : "") + path + ": " +
                        hostReason(asked.error);
    // The permissions are added only where they can explain the refusal; a read-only file system,
    // EROFS, has nothing to do with them.
    if (asked.error == EACCES || asked.error == EPERM) cause += permissionPicture(path);
    // A missing file keeps the default type, so a create is always answered as one on disk.
    const Target target = !creating && file.type == EntryType::characterDevice
                              ? Target::characterDevice
                              : Target::disk;
    return hostRefusal(asked.error, creating ? HostCall::create : HostCall::open, target,
                       std::move(cause));
}

// The open for writing takes an flock(2) lock and an open-file-description lock, both
// exclusive and without waiting: asked here by F_OFD_GETLK, which names the process of a
// record lock, and by an flock(2) lock taken without waiting and let go at once.
LockProbe PosixSetupProbe::locks(const ProbedFile& file) {
    LockProbe probe;
    const std::string& path = file.hostPath;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_NOFOLLOW makes a link in the last place fail the
    // open.
    const CallResult<int> opened =
        openAboveStandard(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (opened.failed()) {
        probe.notAskedBecause = hostReason(opened.error);
        return probe;
    }
    const int fd = opened.value;
    // The record lock is asked first because it can name its holder; flock is tried only when no
    // such lock stands in the way.
    std::optional<LockRefusal> held = recordLockHolder(fd, LockMode::exclusive);
    if (!held) {
        // Only EWOULDBLOCK means that another holder has the lock. After any other result the
        // unlock follows, which gives back a lock just taken and changes nothing if none was.
        if (retryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }).error == EWOULDBLOCK) {
            held = LockRefusal{LockRefusal::Kind::flock, std::nullopt, 0};
        } else {
            ::flock(fd, LOCK_UN);
        }
    }
    closeDescriptor(fd);
    if (held) {
        // Both kinds of lock get the same DOS answer, that of EWOULDBLOCK; only the cause tells
        // them apart.
        probe.refusal =
            hostRefusal(EWOULDBLOCK, HostCall::lock, Target::disk,
                        lockRefusalCause(path, LockMode::exclusive, *held, LockTime::now));
    }
    return probe;
}

}  // namespace korvade::host
