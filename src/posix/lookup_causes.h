#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/dos_names.h"
#include "host/host_errors.h"
#include "posix/descriptor_io.h"

// The parts of the host lookup that its causes share with its walk, and the causes, made
// only where a lookup fails.

namespace korvade::host {

// One component of a full path: the bytes up to the next separator or the path's end.
struct Component {
    std::string_view name;
    std::size_t end = 0;  // the position of the separator after it, or the path's size
    bool last = false;
};

Component componentAt(std::string_view fullPath, std::size_t start);

enum class Outcome : std::uint8_t { found, missing, ambiguous, failed };

// What the listing of a directory said of a component.
struct FoundEntry {
    Outcome outcome = Outcome::missing;
    // Outcome::found: the entry's host name; Outcome::failed: the entry that could not be
    // followed, or empty when the listing itself failed.
    std::string name;
    unsigned char type = 0;   // Outcome::found: its d_type in the listing
    std::uint64_t inode = 0;  // Outcome::found: its inode in the listing
    int hostError = 0;        // Outcome::failed: errno of the host call that failed
};

// Whether an entry serves as a directory: a symbolic link to one does. A link that leads
// nowhere, or round in a loop, is no directory; any other reason why the link cannot be
// followed is the lookup's failure, since the entry might be the one meant. The listing's
// type spares a stat per entry; a file system that leaves it unknown gets the stat.
struct EntryKind {
    bool isDirectory = false;
    int hostError = 0;
};
EntryKind kindOf(int directory, const DirectoryListing::Entry& entry);

// Where a component of a walk stands: the full path and its drive, the directory that
// was listed for it (its host path, descriptor and listing) and the component itself.
struct WalkPlace {
    std::string_view fullPath;
    char letter = 'C';
    std::string_view root;
    const std::string& directory;
    int directoryFd = -1;
    const DirectoryListing& listing;
    const Component& component;
    Role role = Role::directory;
    CaseKeptName caseKept = nullptr;
    bool defaultDrives = false;  // no drive variable is set: C: is the host's root

    std::size_t componentStart() const { return component.end - component.name.size(); }
};

// Why a component that no single entry answers ends the walk, unless it is a missing
// last component: its directory could not be read; two entries answer to it, so that a
// directory is not found and a file is refused, before anything is made or changed; or
// it is missing on the way.
[[gnu::cold]] HostFailure failureAt(const WalkPlace& place, const FoundEntry& found);

// The component that no entry answers to, and for a name meant as a host path, where it
// was looked for.
[[gnu::cold]] std::string missingCause(const WalkPlace& place);

// A symbolic link that the walk could not follow, for the reason the host gave.
[[gnu::cold]] HostFailure unfollowedLink(const std::string& hostPath, int hostError, bool last);

}  // namespace korvade::host
