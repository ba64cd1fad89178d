#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/file_services.h"
#include "host/host_errors.h"
#include "posix/host_lookup.h"

namespace korvade::host {

// A regular file that nobody may write: the host's form of the DOS read-only attribute.
bool isReadOnlyFile(const struct stat& info);

// The type rule: what an open may go through. No directory and no block device, which a
// name must never reach (a disk read as the caller file would copy its bytes into the
// door file); no link, which the walk has followed where the rule lets it; no file with a
// second name, whose file another name may hold (a hard link to /etc/shadow as the caller
// file) or a write would change under that name too; and for writing only a regular file
// that may be written, or a character device such as /dev/null or a terminal, never a
// FIFO or a socket.
bool mayOpen(const struct stat& info, bool forWriting);

// Why mayOpen refused an entry, in words for the sysop: reading a block device or a link
// that the walk did not see, a file with a second name, an entry whose kind changed after
// the look, and every other kind (a directory, a read-only file, a FIFO, a socket, a link
// for writing) with what it is.
std::string refusalCause(const struct stat& info, bool forWriting, bool throughLink,
                         const std::string& hostPath);

// How the lookup finds the name of a file opened with an access code.
Intent intentOf(Access access);

// What an open with an access code, or a create, would reach, judged without opening
// anything: the walk, the entry it found and the type rule on the kind its listing (or a
// link's walk) gave. The open and the create of the file services follow it, and so does
// the dry run of a check, so that a check cannot judge a file otherwise than a run.
struct OpenPlan {
    Resolved resolved;
    bool forWriting = false;
    bool create = false;
    // The refusal that the open or the create gives, with its reply and cause; for an
    // open for writing of a missing file, the file not found that the create follows.
    std::optional<HostFailure> refusal;

    // Whether the entry was reached through a symbolic link that the owner rule passed.
    bool throughLink() const { return resolved.link.has_value(); }
};

OpenPlan planOpen(HostLookup& lookup, std::string_view fullPath, Access access);
OpenPlan planCreate(HostLookup& lookup, std::string_view fullPath);

// The type rule and the walk's judgement, held against the entry as the open found it
// (fstat(2) of the descriptor) or as a dry run looks at it (fstatat(2)): nothing when the
// entry may be opened so, otherwise the refusal with its cause.
std::optional<HostFailure> judgeEntry(const OpenPlan& plan, const struct stat& info);

// The entry as the open found it, held against its plan: judgeEntry, and a link read
// through must still lead where its owners were judged.
std::optional<HostFailure> judgeOpened(const OpenPlan& plan, const struct stat& info);

// A create whose name another took since the listing: a link under the name, even one
// that leads nowhere, is no file to write and is refused with the type rule's cause;
// nothing when anything else took it, which the open that follows finds.
[[gnu::cold]] std::optional<HostFailure> linkTakingName(const Resolved& resolved);

// The refusal of an open or a create by the host: the reply of the host call's errno and
// the cause of refusedOpenCause. A name that a create finds taken meanwhile gives no
// cause, since it is no failure: the channels open what took it.
[[gnu::cold]] HostFailure refusedByHost(const OpenPlan& plan, int hostError, HostCall call,
                                        Target target, std::string_view doing);

// The cause of an open that the host refused: the type rule's, where it refuses the
// entry as it stands now, otherwise the host call and its reason (with who asked, for a
// permission refusal). doing is "cannot open", "cannot open for writing" or "cannot
// create".
std::string refusedOpenCause(const OpenPlan& plan, int hostError, std::string_view doing);

// The cause of a call on a host path that the host refused, with the host's reason; a
// permission refusal says who asked and who owns what.
std::string refusedCall(std::string_view doing, const std::string& hostPath, int error);

}  // namespace korvade::host
