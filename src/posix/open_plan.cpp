#include "posix/open_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "host/host_reason.h"
#include "host/joined_text.h"
#include "posix/accounts.h"
#include "posix/file_attributes.h"
#include "posix/link_owners.h"

namespace korvade::host {

namespace {

constexpr mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;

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

// A file to read that became a link after its lookup found none: its owners were never
// judged.
std::string becameLink(const std::string& hostPath) {
    return joined(
        {hostPath, " became a symbolic link after its lookup, which never judged its owners"});
}

// The kind of entry alone, as a listing tells it: what the type rule refuses before any
// open. The file's mode and its links are the open's to judge.
bool mayOpenKind(mode_t type, bool forWriting) {
    if (S_ISDIR(type) || S_ISBLK(type) || S_ISLNK(type)) return false;
    if (!forWriting) return true;
    return S_ISREG(type) || S_ISCHR(type);
}

HostFailure refusedWith(std::string cause) {
    return HostFailure::ofCode(dos::accessDenied, std::move(cause));
}

HostFailure linkLedElsewhere(const std::string& hostPath) {
    return refusedWith(
        joined({"symbolic link ", hostPath,
                " led to another file at the open than when its owners were judged"}));
}

// The plan of an entry the walk found: refused by its kind, before anything is opened.
void judgeKind(OpenPlan& plan) {
    const Resolved& resolved = plan.resolved;
    const auto type = static_cast<mode_t>(resolved.type);
    // A listing that gives no type leaves the kind to the open.
    if (type == 0 || mayOpenKind(type, plan.forWriting)) return;
    struct stat kind {};
    kind.st_mode = type | ACCESSPERMS;
    kind.st_nlink = 1;
    plan.refusal =
        refusedWith(refusalCause(kind, plan.forWriting, plan.throughLink(), resolved.hostPath));
}

}  // namespace

// DOS marks a file read-only with one attribute bit; the host has no such bit, so a
// regular file that nobody may write stands for it. root could write it all the same,
// which is why the mode is checked here and not left to the kernel.
bool isReadOnlyFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & writeBits) == 0;
}

bool mayOpen(const struct stat& info, bool forWriting) {
    if (!mayOpenKind(info.st_mode & S_IFMT, forWriting)) return false;
    if (!S_ISREG(info.st_mode)) return true;
    if (info.st_nlink != 1) return false;
    return !forWriting || !isReadOnlyFile(info);
}

std::string refusalCause(const struct stat& info, bool forWriting, bool throughLink,
                         const std::string& hostPath) {
    // An entry fit to open is refused only for changing its kind after the look.
    if (mayOpen(info, forWriting)) {
        return joined({hostPath, " changed between the look and the open: it is now ",
                       kindOfEntry(info.st_mode)});
    }
    if (S_ISLNK(info.st_mode) && !forWriting) return becameLink(hostPath);
    if (S_ISBLK(info.st_mode) && !forWriting) {
        return joined(
            {hostPath, throughLink ? " is a symbolic link to a block device" : " is a block device",
             ", which korvade never opens by name: its bytes would go into the door file"});
    }
    if (S_ISREG(info.st_mode) && info.st_nlink != 1 && (!forWriting || !isReadOnlyFile(info))) {
        const std::string links = std::to_string(info.st_nlink);
        if (!forWriting) {
            return joined({hostPath, " has ", links,
                           " hard links: korvade reads no file that another name may hold (a "
                           "link to a file that only root may read); remove the other names "
                           "(find -samefile lists them)"});
        }
        return joined({hostPath, " has ", links,
                       " hard links: writing it would change the file under its other names "
                       "too; remove the other names (find -samefile lists them)"});
    }
    return refusalOf(hostPath, info.st_mode, forWriting);
}

Intent intentOf(Access access) {
    switch (access) {
        case Access::writeOnly:
            return Intent::writing;
        case Access::readOnlyShortNameToo:
            return Intent::readingShortNameToo;
        case Access::readOnlyCutName:
            return Intent::readingCutName;
        case Access::readOnly:
            break;
    }
    return Intent::reading;
}

OpenPlan planOpen(HostLookup& lookup, std::string_view fullPath, Access access) {
    OpenPlan plan;
    plan.forWriting = access == Access::writeOnly;
    const Intent intent = intentOf(access);
    plan.resolved = lookup.find(fullPath, intent);
    Resolved& resolved = plan.resolved;
    switch (resolved.kind) {
        case Resolved::Kind::failed:
            plan.refusal = std::move(resolved.failure);
            return plan;
        case Resolved::Kind::missing:
            // A file missing for writing is no failure: the create comes next.
            plan.refusal = HostFailure::ofCode(
                dos::fileNotFound,
                plan.forWriting ? std::string() : lookup.whyMissing(fullPath, resolved, intent));
            return plan;
        case Resolved::Kind::noName:
            plan.refusal = HostFailure::ofCode(
                dos::fileNotFound,
                "the name ends in a separator, so it names a directory and no file");
            return plan;
        case Resolved::Kind::existing:
            break;
    }
    judgeKind(plan);
    return plan;
}

OpenPlan planCreate(HostLookup& lookup, std::string_view fullPath) {
    OpenPlan plan;
    plan.forWriting = true;
    plan.create = true;
    plan.resolved = lookup.find(fullPath, Intent::creating);
    Resolved& resolved = plan.resolved;
    if (resolved.kind == Resolved::Kind::failed) {
        plan.refusal = std::move(resolved.failure);
    } else if (resolved.kind == Resolved::Kind::noName) {
        plan.refusal = HostFailure::ofCode(
            dos::pathNotFound, "the name ends in a separator, so it names a directory and no file");
    } else if (resolved.kind == Resolved::Kind::existing) {
        // Only a new file is made: a name that exists is taken; a link under it, even one
        // that leads nowhere, is no file to write.
        plan.refusal = S_ISLNK(static_cast<mode_t>(resolved.type))
                           ? refusedWith(refusalOf(resolved.hostPath, resolved.type, true))
                           : HostFailure::ofCode(dos::fileExists, {});
    }
    return plan;
}

std::optional<HostFailure> judgeEntry(const OpenPlan& plan, const struct stat& info) {
    const Resolved& resolved = plan.resolved;
    const std::string& hostPath = resolved.hostPath;
    const bool kindChanged =
        resolved.type != 0 && (info.st_mode & S_IFMT) != static_cast<mode_t>(resolved.type);
    if (kindChanged || !mayOpen(info, plan.forWriting)) {
        return refusedWith(refusalCause(info, plan.forWriting, plan.throughLink(), hostPath));
    }
    const FileIdentity found = identityOf(info);
    if (plan.throughLink()) {
        if (found != resolved.identity) return linkLedElsewhere(hostPath);
        return std::nullopt;
    }
    // A listed entry of the same device must be the inode listed; one of another device
    // is a mount, which the listing shows by the entry it covers.
    if (found.device == resolved.identity.device && found.inode != resolved.identity.inode) {
        return refusedWith(joined({hostPath,
                                   " changed between the look and the open: another file took its "
                                   "name"}));
    }
    return std::nullopt;
}

std::optional<HostFailure> judgeOpened(const OpenPlan& plan, const struct stat& info) {
    if (std::optional<HostFailure> refused = judgeEntry(plan, info)) return refused;
    const std::optional<FollowedLink>& link = plan.resolved.link;
    if (link && linkText(link->directory, link->name) != std::optional<std::string>(link->text)) {
        return linkLedElsewhere(plan.resolved.hostPath);
    }
    return std::nullopt;
}

std::optional<HostFailure> linkTakingName(const Resolved& resolved) {
    struct stat entry {};
    if (::fstatat(resolved.directory, resolved.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(entry.st_mode)) {
        return std::nullopt;
    }
    return refusedWith(refusalCause(entry, true, false, resolved.hostPath));
}

HostFailure refusedByHost(const OpenPlan& plan, int hostError, HostCall call, Target target,
                          std::string_view doing) {
    HostFailure failure = translateHostError(hostError, call, target);
    if (call != HostCall::create || hostError != EEXIST) {
        failure.lastFailure.cause = refusedOpenCause(plan, hostError, doing);
    }
    return failure;
}

std::string refusedCall(std::string_view doing, const std::string& hostPath, int error) {
    std::string cause = joined({doing, " ", hostPath, ": ", hostReason(error)});
    if (error == EACCES || error == EPERM) cause += permissionPicture(hostPath);
    return cause;
}

std::string refusedOpenCause(const OpenPlan& plan, int hostError, std::string_view doing) {
    const Resolved& resolved = plan.resolved;
    const std::string& hostPath = resolved.hostPath;
    // The entry became a link after the walk found none.
    if (hostError == ELOOP && !plan.create && !plan.throughLink()) {
        if (plan.forWriting) {
            return joined({hostPath, " became a symbolic link between the look and the open"});
        }
        return becameLink(hostPath);
    }
    if (!plan.create && (hostError == EACCES || hostError == EPERM)) {
        struct stat info {};
        if (::fstatat(resolved.directory, resolved.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!mayOpen(info, plan.forWriting)) {
                return refusalCause(info, plan.forWriting, plan.throughLink(), hostPath);
            }
            // The permission bits allow what an inode flag refuses: the picture would
            // show nothing wrong. Only a regular file is opened to ask.
            if (hostError == EPERM && plan.forWriting && S_ISREG(info.st_mode)) {
                if (const std::optional<WriteAttribute> attribute =
                        attributeRefusingWritesAt(resolved.directory, resolved.name.c_str())) {
                    return attributeCause(doing, hostPath, *attribute, false);
                }
            }
        }
    }
    if (plan.create && hostError == EPERM) {
        if (const std::optional<WriteAttribute> attribute =
                attributeRefusingWrites(resolved.directory)) {
            return attributeCause(doing, hostPath, *attribute, true);
        }
    }
    return refusedCall(doing, hostPath, hostError);
}

}  // namespace korvade::host
