#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos_drives.h"
#include "host/dos_name_rules.h"
#include "host/host_errors.h"
#include "host/known_paths.h"
#include "host/link_owners.h"

namespace korvade::host {

// What a path is looked up for. A file opened for reading under a name that somebody
// typed may also be reached by the 8.3 name of a long host name; every other file only
// by its own name, so that a write never lands on a long-named neighbour and a leftover
// such as CALLINFO.BBS~ never stands in for a fixed name that is missing.
enum class Intent : std::uint8_t { reading, readingShortNameToo, writing, creating };

// Where a full path leads on the host.
struct Resolved {
    enum class Kind : std::uint8_t {
        existing,  // an entry answers to the last component
        missing,   // no entry does
        noName,    // the path ends in a separator
        failed,
    };

    Kind kind = Kind::failed;
    std::uint8_t drive = 0;  // the drive the path is on, 0 for A
    // existing: the entry's host path; missing: the one a create gives the file.
    std::string hostPath;
    std::optional<HostFailure> failure;  // failed: the DOS answer and its cause
    // existing, for reading through a symbolic link: what its chain led to when the owner
    // rule passed it, which the open must be the file of.
    std::optional<FileIdentity> linkTarget;
};

// The host names of DOS full paths, on the drives that DosDrives maps onto host
// directories; the current drive and directory follow the working directory.
//
// Names are found on the case-sensitive host one component at a time, by one listing of
// its directory, and only when exactly one entry answers: to a directory component by
// its bytes, its bytes with letters folded or its 8.3 name (so that long host directory
// names stay reachable); to the last component by its bytes or letters folded, and for
// readingShortNameToo, failing those, by its 8.3 name. Two answers are refused. Below a
// drive's root, a symbolic link is followed only by the owner rule of link_owners.h;
// the root itself is the sysop's setting and resolved as it stands.
// A directory found is not looked for again while the next paths go through it. A file
// that is created gets its last component in lower case, or the host name that caseKept
// gives it, for the names that the program keeps the case of.
class HostLookup {
  public:
    explicit HostLookup(DosDrives drives, CaseKeptName caseKept = nullptr)
        : drives_(std::move(drives)), caseKept_(caseKept) {}

    // Function 19h: the current drive, 0 for A.
    std::uint8_t currentDrive() const;
    // Function 47h for driveNumber (1 for A, 0 for the current drive): the drive's
    // current directory as DosDrives tells it, or nothing when the drive has none.
    std::optional<std::string> currentDirectory(std::uint8_t driveNumber);

    // Where fullPath leads, looked up for intent: the drive, the walk of its components,
    // and the name of a missing last component; or, for the create right after an open
    // for writing that found the same name missing, that open's answer.
    Resolved find(std::string_view fullPath, Intent intent);

    // The cause of a missing last component, which find gave as Kind::missing and the
    // caller found to be a failure (a file opened for reading): the host directory listed
    // and the component, with the entries that an emulator's alias was meant for.
    std::string whyMissing(std::string_view fullPath, const Resolved& missing, Intent intent) const;
    // Why function 47h had no answer for driveNumber (1 for A, 0 for the current drive).
    std::string whyNoCurrentDirectory(std::uint8_t driveNumber) const;

    // The warnings of the environment that mapped the drives.
    const std::vector<std::string>& warnings() const { return drives_.warnings(); }
    // The host name that a create gives a file of the DOS name.
    std::string createdHostName(std::string_view dosName) const {
        return host::createdHostName(dosName, caseKept_);
    }

  private:
    std::uint8_t driveOfNumber(std::uint8_t driveNumber,
                               const std::optional<std::string>& workingPath) const;
    struct Drive {
        std::uint8_t number = 0;  // 0 for A
        std::string_view root;    // the host directory that is its root
    };
    // The open for writing that found no file, and where a create makes that file.
    struct FailedOpen {
        std::string fullPath;
        Resolved missing;
    };

    std::optional<Drive> driveOf(std::string_view fullPath) const;
    [[gnu::cold]] Resolved failedWithoutDrive(std::string_view fullPath) const;
    std::string whyNoDrive(std::string_view fullPath) const;
    std::optional<Resolved> takeFailedOpen(std::string_view fullPath);
    Resolved walk(std::string_view fullPath, const Drive& drive, Intent intent);
    Resolved missingLastComponent(std::string_view fullPath, const Drive& drive,
                                  std::string hostDirectory, std::string_view component,
                                  Intent intent);

    DosDrives drives_;
    CaseKeptName caseKept_ = nullptr;
    KnownPaths knownPaths_;
    std::optional<FailedOpen> failedOpen_;
};

}  // namespace korvade::host
