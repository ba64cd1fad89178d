#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos_name_rules.h"
#include "host/host_errors.h"
#include "host/known_paths.h"
#include "posix/descriptor_io.h"
#include "posix/dos_drives.h"
#include "posix/link_owners.h"
#include "posix/owned_descriptor.h"

namespace korvade::host {

// What a path is looked up for. A file opened for reading under a name that somebody
// typed may also be reached by the 8.3 name of a long host name; every other file only
// by its own name, so that a write never lands on a long-named neighbour and a leftover
// such as CALLINFO.BBS~ never stands in for a fixed name that is missing. A typed name
// that the 8.3 rule cut is read as readingCutName: an entry of the cut name and one whose
// 8.3 form it is are twins.
enum class Intent : std::uint8_t {
    reading,
    readingShortNameToo,
    readingCutName,
    writing,
    creating
};

// A directory that a walk opened, kept by its descriptor for the rest of the run, with
// its listing read at most once.
struct KeptDirectory {
    OwnedDescriptor fd;
    std::string hostPath;   // for causes and the check
    FileIdentity identity;  // its device, which an entry of it shares unless it is a mount
    DirectoryListing listing;
    bool listAgain = false;  // the listing was dropped: its next read starts at the beginning

    // The listing, read at the first need.
    const DirectoryListing& listed();
};

// The link that an entry was reached through, looked at again once the entry is open.
struct FollowedLink {
    int directory = -1;     // the link's directory, kept by the lookup
    std::string name;       // the link's own name there
    std::string text;       // its text when its owners were judged
    bool hostsOwn = false;  // a link of the host's own (/proc/self/fd/N): the open follows it
};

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
    // existing and missing: the directory that holds the entry, kept by the lookup, and
    // the entry's name in it (missing: the name a create gives it).
    int directory = -1;
    std::string name;
    // existing: the kind of entry (the S_IFMT bits) as the walk judged it, from the
    // listing or, for a link followed, from what it leads to, and which file the open
    // must reach: the directory's device and the entry's inode.
    std::uint32_t type = 0;
    FileIdentity identity;
    // existing, for reading through a link that the owner rule passed: the link, and the
    // descriptor of the directory of what it leads to, which directory then names.
    std::optional<FollowedLink> link;
    OwnedDescriptor linkTargetDirectory;
};

// The host names of DOS full paths, on the drives that DosDrives maps onto host
// directories; the current drive and directory follow the working directory.
//
// Names are found on the case-sensitive host one component at a time, by the listing of
// its directory, and only when exactly one entry answers: to a directory component by
// its bytes, its bytes with letters folded or its 8.3 name (so that long host directory
// names stay reachable); to the last component by its bytes or letters folded, and for
// readingShortNameToo, failing those, by its 8.3 name; for readingCutName, by any of
// the three alike. Two answers are refused.
//
// The walk goes by directory descriptors, never by a path string: a drive's root, judged
// by the owner rule when its variable was read, is opened once in a run, and the working
// directory, where relative names start, as "."; each directory below is opened by
// openat(2) with O_NOFOLLOW through the descriptor of the one above it, and its device
// and inode are held against what its listing said. A directory is listed once in a run
// and kept by its descriptor: a later lookup in it asks the kept listing. A symbolic link
// is followed only by the owner rule of link_owners.h, each link of its walk judged. A
// file that is created gets its last component in lower case, or the host name that
// caseKept gives it, for the names that the program keeps the case of.
class HostLookup {
  public:
    explicit HostLookup(DosDrives drives, CaseKeptName caseKept = nullptr)
        : drives_(std::move(drives)), caseKept_(caseKept) {}

    // Function 19h: the current drive, 0 for A.
    std::uint8_t currentDrive();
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
    std::string whyMissing(std::string_view fullPath, const Resolved& missing, Intent intent);
    // Why function 47h had no answer for driveNumber (1 for A, 0 for the current drive).
    std::string whyNoCurrentDirectory(std::uint8_t driveNumber);

    // The kept listing of the directory open as directory no longer holds: a create made
    // a file there, or found a name taken that the listing did not have. Its next lookup
    // lists it again.
    void relist(int directory);

    // The drives, and the warnings of the environment that mapped them.
    const DosDrives& drives() const { return drives_; }
    const std::vector<std::string>& warnings() const { return drives_.warnings(); }
    // The host name that a create gives a file of the DOS name.
    std::string createdHostName(std::string_view dosName) const {
        return host::createdHostName(dosName, caseKept_);
    }

  private:
    struct Drive {
        std::uint8_t number = 0;  // 0 for A
        std::string_view root;    // the host directory that is its root
    };
    // The open for writing that found no file, and where a create makes that file.
    struct FailedOpen {
        std::string fullPath;
        Resolved missing;
    };
    // A directory of the walk, or the failure to reach it.
    struct Reached {
        KeptDirectory* directory = nullptr;
        std::optional<HostFailure> failure;
    };

    const std::optional<std::string>& workingPath();
    std::uint8_t driveOfNumber(std::uint8_t driveNumber);
    std::optional<Drive> driveOf(std::string_view fullPath) const;
    [[gnu::cold]] Resolved failedWithoutDrive(std::string_view fullPath) const;
    std::string whyNoDrive(std::string_view fullPath) const;
    std::optional<Resolved> takeFailedOpen(std::string_view fullPath);
    Resolved walk(std::string_view fullPath, const Drive& drive, Intent intent);

    KeptDirectory* kept(const std::string& hostPath);
    KeptDirectory* keep(OwnedDescriptor fd, std::string hostPath, const struct stat& info);
    // The directory where a walk starts: the drive's root, the working directory, or one
    // of the directories between them, known by their exact host names.
    Reached startAt(const Drive& drive, std::string_view hostDirectory);
    Reached rootOf(const Drive& drive);
    Reached below(KeptDirectory& parent, std::string_view name, FileIdentity judged,
                  std::string hostPath);

    DosDrives drives_;
    CaseKeptName caseKept_ = nullptr;
    KnownPaths knownPaths_;
    std::optional<FailedOpen> failedOpen_;
    std::optional<std::optional<std::string>> workingPath_;  // asked once
    // The few directories of a run, which stay where they are as more are kept.
    std::deque<KeptDirectory> directories_;
};

}  // namespace korvade::host
