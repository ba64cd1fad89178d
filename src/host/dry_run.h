#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A drive mapped onto a host directory, or refused: its root's path holds a link that
// the owner rule does not follow.
struct DriveRoot {
    char letter = 'C';
    std::string root;
    std::string refusal;  // why the drive is refused, with its variable; empty when it is not
};

// The drives a run has: each mapped or refused letter, in letter order.
struct DriveTable {
    std::vector<DriveRoot> drives;
    bool fromVariables = false;  // false: no drive variable is set, C: is the host's root
};

// What a check of a node's setup shows before its steps: who the run acts as, and its
// drives.
struct SetupFacts {
    RunUser user;
    DriveTable drives;
};

// Where an open with an access code would lead, as the open plans it, without opening
// anything.
struct PlannedEntry {
    enum class Kind : std::uint8_t {
        existing,  // an entry answers to the last component
        missing,   // none does: a create would make it at hostPath
        noName,    // the path ends in a separator
        failed,    // the walk failed, or the open would refuse the entry
    };

    Kind kind = Kind::failed;
    // existing, and failed where the type rule refused the entry: the entry's host path;
    // missing: the one a create would give the file.
    std::string hostPath;
    // existing: what the entry is; for reading through a link, what it leads to.
    EntryType type = EntryType::other;
    // existing: how long ago it (for reading, what it leads to) was last written, by the
    // host's clock; nothing when the host cannot tell or the time lies ahead.
    std::optional<std::chrono::seconds> age;
};

// What a dry run answered in place of an open for writing or a create.
struct PlannedWrite {
    enum class Kind : std::uint8_t {
        rewrite,  // an existing file, which the open would cut at the first write-out
        create,   // a missing file, which the create would make
        device,   // a character device, written to with no lock and no cut
    };

    Kind kind = Kind::create;
    std::string fullPath;
    std::string hostPath;
    std::string hostName;     // rewrite: the entry's name on the host
    std::string createdName;  // the host name that a create gives the last component
    // rewrite: why neither the locks nor the file's flags were asked (it cannot be opened
    // for reading), or empty when they were and no other process holds a lock.
    std::string locksNotAsked;
    // rewrite: why the flock(2) locks were not asked (the kernel's table of locks cannot
    // be read), or empty when they were.
    std::string flocksNotAsked;
};

// Told what a dry run finds, as it finds it, so that a check shows it in the run's order.
class DryRunListener {
  public:
    // The user may write the file, or make it in its directory: told before its locks
    // are asked.
    virtual void writable(const PlannedWrite& write) = 0;
    // The open or the create was answered with a handle of the dry run's own.
    virtual void answered(const PlannedWrite& write) = 0;

  protected:
    ~DryRunListener() = default;
};

// The file services of a check, as ninja's dry run swaps only the command runner: reads,
// closes and device information of real handles go to the host; an open for writing and
// a create follow the run's own plan, their access and locks are asked without writing,
// and they are answered with a handle of the dry run's own, whose writes, cut and close
// are recorded, never made. Every failure is the one the run's file services would give.
class DryRunServices : public FileServices {
  public:
    // Where an open with the access code would lead, as the open plans it.
    virtual PlannedEntry plan(std::string_view fullPath, Access access) = 0;
    virtual void listen(DryRunListener& listener) = 0;
    // The bytes written through the dry run's own handles, which never reached a file.
    virtual std::size_t recordedBytes() const = 0;
};

}  // namespace korvade::host
