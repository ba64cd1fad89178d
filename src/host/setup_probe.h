#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_reply.h"
#include "host/file_services.h"

namespace korvade::host {

// What an entry of the host's file system is.
enum class EntryType : std::uint8_t {
    regularFile,
    directory,
    characterDevice,
    blockDevice,
    fifo,
    socket,
    symbolicLink,
    other,
};

// The user a run acts as: its effective ids, and the name the password file gives that
// user id (empty when it gives none).
struct RunUser {
    std::string name;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// A drive mapped onto a host directory.
struct DriveRoot {
    char letter = 'C';
    std::string root;
};

// The drives a run has: each mapped letter with its root, in letter order.
struct DriveTable {
    std::vector<DriveRoot> drives;
    bool fromVariables = false;  // false: no drive variable is set, C: is the host's root
};

// A DOS call's failed answer, as the file services would give it: the reply, what
// function 59h would say after it, and its cause in host terms.
struct ProbeFailure {
    DosReply reply = DosReply::failure(dos::accessDenied);
    std::uint16_t extendedError = dos::accessDenied;
    std::string cause;
};

// Where a full path leads on the host, found as the open of the file services finds it.
struct ProbedFile {
    enum class Kind : std::uint8_t {
        existing,  // an entry answers to the last component
        missing,   // none does: a create would make it at hostPath
        noName,    // the path ends in a separator
        failed,    // the lookup failed, or the open would refuse the entry
    };

    Kind kind = Kind::failed;
    // existing: the entry's host path; missing: the one a create would give the file.
    std::string hostPath;
    // existing: what the entry is; for reading, what it leads to.
    EntryType type = EntryType::other;
    // existing: how long ago it (for reading, what it leads to) was last written, by the
    // host's clock; nothing when the host cannot tell or the time lies ahead.
    std::optional<std::chrono::seconds> age;
    // The host name that a create gives the last component, as door kits search for it.
    std::string createdName;
    // failed: the open's answer.
    std::optional<ProbeFailure> failure;
};

// What the locks on a file say about an exclusive open of it now.
struct LockProbe {
    // The locks are asked on a descriptor open for reading; where the file cannot be
    // opened so, they are not asked and this says the host's reason.
    std::string notAskedBecause;
    // A lock that another holder keeps: the open's answer, the holder in the cause.
    std::optional<ProbeFailure> refusal;
};

// The host facts that a check of a node's setup (korvade --check) asks, beside the file
// services: every one is found without opening anything for writing and without making,
// cutting, renaming or removing anything.
class SetupProbe {
  public:
    virtual ~SetupProbe() = default;

    virtual RunUser user() = 0;
    virtual DriveTable drives() = 0;
    // Where a full path leads and what is there, looked up as the open with that access
    // looks it up; for writing, refused where that open refuses the entry (a link, a
    // directory, a FIFO, a socket, a block device, a read-only file).
    virtual ProbedFile look(std::string_view fullPath, Access access) = 0;
    // Whether the user may write the existing file, or make a file in the directory of
    // a missing one; nothing when so, otherwise the open's or the create's answer.
    virtual std::optional<ProbeFailure> writeAccess(const ProbedFile& file) = 0;
    // The locks that would refuse the exclusive lock an open for writing takes on an
    // existing regular file; none is left held.
    virtual LockProbe locks(const ProbedFile& file) = 0;
};

}  // namespace korvade::host
