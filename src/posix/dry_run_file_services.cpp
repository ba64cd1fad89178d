/*
 * Rehearses a run's file calls: reading goes to the real services, while an open for writing or a
 * create is only judged and then answered with a handle that stands for no descriptor. The handles
 * in planned_ decide where later calls go: a close, a write or a device call on one of them is
 * settled here, on another handle it is passed on. A refusal made here is kept in ownFailure_, and
 * the file calls passed on below clear it first, so that lastFailure turns to the real services
 * again. The listener hears writable once the right to write is found, and answered once a handle
 * is given.
 */
#include "posix/dry_run_file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "host/dos_name_rules.h"
#include "host/host_reason.h"
#include "posix/accounts.h"
#include "posix/descriptor_io.h"
#include "posix/file_attributes.h"
#include "posix/sharing_locks.h"
#include "posix/system_call.h"

namespace korvade::host {

namespace {

// Looks at the type bits alone, so a full st_mode and one masked with S_IFMT give the same answer;
// a mode without type bits is other.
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

// The time since the entry's last change of data, by the system's clock.
std::optional<std::chrono::seconds> ageOf(const struct stat& info) {
    struct timespec now {};
    // An entry dated after the present has no age, rather than a negative one.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < info.st_mtim.tv_sec) {
        return std::nullopt;
    }
    // The nanoseconds are left out: a change at 100.9 seen at 102.1 counts as 2 seconds.
    return std::chrono::seconds(now.tv_sec - info.st_mtim.tv_sec);
}

}  // namespace

// Splits a failure in two: the reply goes back to the caller at once, the detail waits in
// ownFailure_ for lastFailure.
DosReply DryRunFileServices::refuse(HostFailure failure) {
    ownFailure_ = std::move(failure.lastFailure);
    return failure.reply;
}

// Numbers count up from 0xFF00, so the second planned handle is 0xFF01, and a close does not give
// its number back. The handle is recorded before the listener hears of it.
DosReply DryRunFileServices::answer(const PlannedWrite& write, std::uint16_t deviceInformation) {
    const Handle handle = nextHandle_++;
    planned_.push_back(PlannedHandle{handle, deviceInformation});
    if (listener_ != nullptr) listener_->answered(write);
    return DosReply::success(handle);
}

// Null means that the handle is not the dry run's own. The pointer leads into planned_, so it
// holds only until the next answer or close changes that vector.
const DryRunFileServices::PlannedHandle* DryRunFileServices::plannedHandle(Handle handle) const {
    const auto found = std::ranges::find(planned_, handle, &PlannedHandle::handle);
    return found == planned_.end() ? nullptr : &*found;
}

// An open for reading is the run's own; an open for writing is planned, and the entry
// judged as the open would judge it once open.
DosReply DryRunFileServices::open(std::string_view fullPath, Access access) {
    if (access != Access::writeOnly) {
        ownFailure_.reset();
        return files_.open(fullPath, access);
    }
    OpenPlan plan = files_.plan(fullPath, access);
    if (plan.refusal) return refuse(std::move(*plan.refusal));
    // A reference into plan, which has to outlive the last use of the directory and the name
    // below.
    const Resolved& resolved = plan.resolved;
    constexpr std::string_view doing = "cannot open for writing";
    struct stat info {};
    // Without following links, a symbolic link is judged as a link and not as the file it leads
    // to.
    if (::fstatat(resolved.directory, resolved.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return refuse(refusedByHost(plan, errno, HostCall::open, Target::disk, doing));
    }
    // The type rule comes before the question of permission, so an entry that fails both is
    // refused for its type.
    if (std::optional<HostFailure> refused = judgeEntry(plan, info)) {
        return refuse(std::move(*refused));
    }
    const Target target = S_ISCHR(info.st_mode) ? Target::characterDevice : Target::disk;
    // AT_EACCESS matters: by default faccessat(2) asks for the real ids, while an open is judged
    // by the effective ones.
    if (::faccessat(resolved.directory, resolved.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return refuse(refusedByHost(plan, errno, HostCall::open, target, doing));
    }
    PlannedWrite write;
    write.fullPath = std::string(fullPath);
    write.hostPath = resolved.hostPath;
    write.hostName = resolved.name;
    // hostName is the entry found, createdName the name that a create would give; they can differ,
    // for instance in letter case.
    write.createdName = files_.createdHostName(lastComponent(fullPath));
    // A device is answered before the looks at flags and locks, so no descriptor is opened on it.
    if (S_ISCHR(info.st_mode)) {
        write.kind = PlannedWrite::Kind::device;
        if (listener_ != nullptr) listener_->writable(write);
        return answer(write, deviceinfo::characterDevice);
    }
    write.kind = PlannedWrite::Kind::rewrite;
    // The open for writing takes an flock(2) lock and an open-file-description lock, both
    // exclusive, and meets the inode's flags, which faccessat(2) passes for an
    // append-only file: both asked here through a descriptor open for reading, which takes
    // no lock.
    const CallResult<int> reader = openAtAboveStandard(
        resolved.directory, resolved.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // A file may be writable but not readable, as with mode 0200. The plan then stands, and the
    // reason why the locks stay unknown goes with it.
    if (reader.failed()) {
        write.locksNotAsked = hostReason(reader.error);
        if (listener_ != nullptr) listener_->writable(write);
        return answer(write, resolved.drive);
    }
    if (const std::optional<WriteAttribute> attribute = attributeRefusingWrites(reader.value)) {
        closeDescriptor(reader.value);
        // No system call has failed here, so the error is supplied: EPERM is what the kernel gives
        // for an open that these flags refuse.
        HostFailure failure = translateHostError(EPERM, HostCall::open, Target::disk);
        failure.lastFailure.cause = attributeCause(doing, resolved.hostPath, *attribute, false);
        return refuse(std::move(failure));
    }
    // Told before the locks are asked: for a file that another program holds locked, the listener
    // hears writable but not answered.
    if (listener_ != nullptr) listener_->writable(write);
    const LockLook look = lockThatWouldRefuse(reader.value, LockMode::exclusive);
    closeDescriptor(reader.value);
    if (look.refusal) {
        return refuse(
            lockRefused(resolved.hostPath, LockMode::exclusive, *look.refusal, LockTime::now));
    }
    // Set after writable was called, so it is answered that brings this to the listener.
    write.flocksNotAsked = look.flocksNotAsked;
    return answer(write, resolved.drive);
}

// The create where the open for writing found no file: the right to make a file in the
// directory that the walk holds.
DosReply DryRunFileServices::create(std::string_view fullPath, std::uint16_t /*attributes*/) {
    OpenPlan plan = files_.planOfCreate(fullPath);
    if (plan.refusal) return refuse(std::move(*plan.refusal));
    const Resolved& resolved = plan.resolved;
    // A new entry needs both write and search permission on its directory. The name "." asks about
    // the very directory held open, whatever its path leads to by now.
    if (::faccessat(resolved.directory, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return refuse(refusedByHost(plan, errno, HostCall::create, Target::disk, "cannot create"));
    }
    // hostName stays empty, since there is no entry yet.
    PlannedWrite write;
    write.kind = PlannedWrite::Kind::create;
    write.fullPath = std::string(fullPath);
    write.hostPath = resolved.hostPath;
    write.createdName = resolved.name;
    if (listener_ != nullptr) listener_->writable(write);
    return answer(write, resolved.drive);
}

DosReply DryRunFileServices::close(Handle handle) {
    if (const auto found = std::ranges::find(planned_, handle, &PlannedHandle::handle);
        found != planned_.end()) {
        planned_.erase(found);
        return DosReply::success();
    }
    ownFailure_.reset();
    return files_.close(handle);
}

DosReply DryRunFileServices::read(Handle handle, std::span<char> into) {
    ownFailure_.reset();
    return files_.read(handle, into);
}

// The bytes of a planned handle, and its cut, are counted and dropped.
WriteReply DryRunFileServices::write(Handle handle, std::span<const char> from) {
    if (plannedHandle(handle) != nullptr) {
        // One total for all planned handles, which a close does not lower: writes of 128, 0 and 72
        // bytes make 200.
        recordedBytes_ += from.size();
        return DosReply::success(static_cast<std::uint16_t>(from.size()));
    }
    ownFailure_.reset();
    return files_.write(handle, from);
}

DosReply DryRunFileServices::deviceInformation(Handle handle) {
    if (const PlannedHandle* planned = plannedHandle(handle)) {
        // The word stored by answer: for a file on disk its drive number, 2 on C:, and for a
        // device the characterDevice value.
        return DosReply::success(planned->deviceInformation);
    }
    ownFailure_.reset();
    return files_.deviceInformation(handle);
}

DosReply DryRunFileServices::setDeviceInformation(Handle handle, std::uint16_t information) {
    // Accepted but not stored: deviceInformation goes on giving the word from the open.
    if (plannedHandle(handle) != nullptr) return DosReply::success();
    ownFailure_.reset();
    return files_.setDeviceInformation(handle, information);
}

Failure DryRunFileServices::lastFailure() {
    // Reading the failure does not use it up; asking twice gives the same answer.
    return ownFailure_ ? *ownFailure_ : files_.lastFailure();
}

// Only reports: it gives out no handle, tells the listener nothing and leaves ownFailure_ as it
// was.
PlannedEntry DryRunFileServices::plan(std::string_view fullPath, Access access) {
    const OpenPlan plan = files_.plan(fullPath, access);
    const Resolved& resolved = plan.resolved;
    PlannedEntry planned;
    planned.hostPath = resolved.hostPath;
    switch (resolved.kind) {
        case Resolved::Kind::failed:
            return planned;
        case Resolved::Kind::noName:
            planned.kind = PlannedEntry::Kind::noName;
            return planned;
        case Resolved::Kind::missing:
            planned.kind = PlannedEntry::Kind::missing;
            return planned;
        case Resolved::Kind::existing:
            break;
    }
    // The entry as the open would find it, judged as the open would judge it.
    auto type = static_cast<mode_t>(resolved.type);
    // With a refusal already in the plan the entry is not looked at again: it keeps the type that
    // the lookup found and gets no age.
    bool refused = plan.refusal.has_value();
    struct stat info {};
    // For a followed link, directory and name already mean its target, so no further link is
    // followed, except where hostsOwn is set. If this look fails, the entry still counts as
    // existing, without an age.
    if (!refused && (resolved.link && resolved.link->hostsOwn
                         ? ::fstatat(resolved.directory, resolved.name.c_str(), &info, 0)
                         : ::fstatat(resolved.directory, resolved.name.c_str(), &info,
                                     AT_SYMLINK_NOFOLLOW)) == 0) {
        type = info.st_mode & S_IFMT;
        refused = judgeEntry(plan, info).has_value();
        planned.age = ageOf(info);
    }
    planned.type = entryTypeOf(type);
    planned.kind = refused ? PlannedEntry::Kind::failed : PlannedEntry::Kind::existing;
    return planned;
}

// Lists the letters in order, each with a root or a refusal. A letter with neither, such as an
// unusable drive, is left out. With no drive variable the list is C: alone. Roots are copied, so
// the facts may outlive drives.
SetupFacts setupFactsOf(const DosDrives& drives) {
    SetupFacts facts;
    const std::uint32_t uid = ::geteuid();
    facts.user = RunUser{userName(uid), uid, ::getegid()};
    facts.drives.fromVariables = !drives.isDefault();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (const std::optional<std::string_view> root = drives.hostRoot(letter)) {
            facts.drives.drives.push_back(DriveRoot{letter, std::string(*root), {}});
        } else if (std::optional<std::string> refused = drives.refusal(letter)) {
            facts.drives.drives.push_back(DriveRoot{letter, {}, std::move(*refused)});
        }
    }
    return facts;
}

}  // namespace korvade::host
