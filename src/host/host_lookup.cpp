#include "host/host_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "host/accounts.h"
#include "host/descriptor_io.h"
#include "host/dos_name_rules.h"
#include "host/dos_names.h"
#include "host/host_reason.h"
#include "host/joined_text.h"
#include "host/link_owners.h"
#include "host/system_call.h"

namespace korvade::host {

namespace {

constexpr std::uint8_t driveNumberDefault = 0;  // function 47h: 0 is the current drive

void appendHost(std::string& path, std::string_view name) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
}

Resolved failedWith(HostFailure failure) {
    return Resolved{Resolved::Kind::failed, 0, {}, std::move(failure), std::nullopt};
}

Resolved failedWith(std::uint16_t code, std::string cause) {
    return failedWith(HostFailure{DosReply::failure(code), code, false, std::move(cause)});
}

// One component of a full path: the bytes up to the next separator or the path's end.
struct Component {
    std::string_view name;
    std::size_t end = 0;  // the position of the separator after it, or the path's size
    bool last = false;
};

Component componentAt(std::string_view fullPath, std::size_t start) {
    std::size_t end = start;
    while (end < fullPath.size() && !isPathSeparator(fullPath[end])) ++end;
    return Component{fullPath.substr(start, end - start), end, end == fullPath.size()};
}

// Which entries of a directory answer to one component of a path.
enum class Role : std::uint8_t {
    directory,         // a directory on the way: its bytes, letters folded, or its 8.3 name
    lastShortNameToo,  // its bytes or letters folded; failing those, its 8.3 name
    lastByName,        // its bytes or letters folded
};

Role roleOf(const Component& component, Intent intent) {
    if (!component.last) return Role::directory;
    return intent == Intent::readingShortNameToo ? Role::lastShortNameToo : Role::lastByName;
}

enum class Outcome : std::uint8_t { found, missing, ambiguous, failed };

struct FoundEntry {
    Outcome outcome = Outcome::missing;
    // Outcome::found: the entry's host name; Outcome::failed: the entry that could not be
    // followed, or empty when the listing itself failed.
    std::string name;
    unsigned char type = 0;  // Outcome::found: its d_type in the listing
    int hostError = 0;       // Outcome::failed: errno of the host call that failed
};

// Whether an entry serves as a directory: a symbolic link to one does. A link that leads
// nowhere, or round in a loop, is no directory; any other reason why the link cannot be
// followed is the lookup's failure, since the entry might be the one meant.
struct EntryKind {
    bool isDirectory = false;
    int hostError = 0;
};

// The entry's type from the listing (d_type, which Linux and the BSDs fill) spares a
// stat per entry; a file system that leaves it unknown gets the stat.
EntryKind kindOf(const std::string& directory, const DirectoryListing::Entry& entry) {
    if (entry.type == DT_DIR) return EntryKind{true, 0};
    if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return EntryKind{false, 0};
    std::string path = directory;
    appendHost(path, entry.name);
    struct stat info {};
    const CallResult<int> result = callOnce([&] { return ::stat(path.c_str(), &info); });
    if (!result.failed()) return EntryKind{S_ISDIR(info.st_mode), 0};
    if (result.error == ENOENT || result.error == ENOTDIR || result.error == ELOOP) {
        return EntryKind{false, 0};
    }
    return EntryKind{false, result.error};
}

// The entries that answer to a component, counted: a DOS name must name exactly one host
// entry, or the open could reach another file than the one meant (an upper-case twin
// planted beside the real file, or the neighbour of a long name that shortens alike).
class Tally {
  public:
    void add(std::string_view name, unsigned char type) {
        if (++count_ > 1) return;
        name_ = name;
        type_ = type;
    }
    bool empty() const { return count_ == 0; }
    bool ambiguous() const { return count_ > 1; }
    FoundEntry result() && {
        if (count_ == 0) return FoundEntry{};
        if (count_ > 1) return FoundEntry{Outcome::ambiguous, {}, 0, 0};
        return FoundEntry{Outcome::found, std::move(name_), type_, 0};
    }

  private:
    unsigned count_ = 0;
    std::string name_;
    unsigned char type_ = 0;
};

// One listing of the directory judges every entry of a component, which is not empty.
FoundEntry findEntry(const std::string& directory, std::string_view component, Role role) {
    DirectoryListing listing(directory.c_str());
    if (listing.error() != 0) return FoundEntry{Outcome::failed, {}, 0, listing.error()};
    Tally byName;       // bytes or letters folded; for a directory, its 8.3 name too
    Tally byShortName;  // last component by its 8.3 name too: only the 8.3 name
    int hostError = 0;
    const char firstByte = upperCaseAscii(component.front());
    while (!byName.ambiguous()) {
        const std::optional<DirectoryListing::Entry> entry = listing.next();
        if (!entry) {
            hostError = listing.error();
            break;
        }
        // A board's directories can hold many entries. Every way of answering keeps the
        // entry's first byte, letters folded, so an entry that begins otherwise is passed
        // over before it is compared.
        if (upperCaseAscii(entry->name[0]) != firstByte) continue;
        const std::string_view name = entry->name;
        if (name == "." || name == "..") continue;
        const bool named = equalFoldingLetters(name, component);
        const bool shortened = !named && role != Role::lastByName && shortensTo(name, component);
        if (!named && !shortened) continue;
        if (role == Role::directory) {
            const EntryKind kind = kindOf(directory, *entry);
            if (kind.hostError != 0) {
                return FoundEntry{Outcome::failed, std::string(name), 0, kind.hostError};
            }
            if (!kind.isDirectory) continue;
        }
        (named || role == Role::directory ? byName : byShortName).add(name, entry->type);
    }
    if (hostError != 0) return FoundEntry{Outcome::failed, {}, 0, hostError};
    return byName.empty() ? std::move(byShortName).result() : std::move(byName).result();
}

// --- Causes, made only where a lookup fails ---------------------------------------------

// Names for the sysop, up to eight of them and then how many more.
std::string listOf(std::vector<std::string> names) {
    constexpr std::size_t shownMax = 8;
    std::sort(names.begin(), names.end());
    std::string list;
    for (std::size_t at = 0; at < names.size() && at < shownMax; ++at) {
        if (at > 0) list.append(", ");
        list.append(names[at]);
    }
    if (names.size() > shownMax) {
        list.append(joined({" and ", std::to_string(names.size() - shownMax), " more"}));
    }
    return list;
}

// Every entry of a directory that answers to a component by the way of answering that
// made it ambiguous: by its name (bytes, letters folded, for a directory its 8.3 name),
// or by its 8.3 name alone.
std::vector<std::string> answeringEntries(const std::string& directory, std::string_view component,
                                          Role role) {
    std::vector<std::string> byName;
    std::vector<std::string> byShortName;
    DirectoryListing listing(directory.c_str());
    while (const std::optional<DirectoryListing::Entry> entry = listing.next()) {
        const std::string_view name = entry->name;
        if (name == "." || name == "..") continue;
        const bool named = equalFoldingLetters(name, component);
        const bool shortened = !named && role != Role::lastByName && shortensTo(name, component);
        if (!named && !shortened) continue;
        if (role == Role::directory && !kindOf(directory, *entry).isDirectory) continue;
        (named || role == Role::directory ? byName : byShortName).emplace_back(name);
    }
    return byName.size() > 1 ? byName : byShortName;
}

// A DOS emulator answers to NAME~1 for a long host name; korvade makes no such alias, and
// the sysop wrote the name the emulator showed.
bool holdsEmulatorAlias(std::string_view component) {
    const std::size_t tilde = component.find('~');
    return tilde != std::string_view::npos && tilde + 1 < component.size() &&
           component[tilde + 1] >= '0' && component[tilde + 1] <= '9';
}

// The entries that the alias was most likely made for: those whose 8.3 name begins
// with the bytes before the ~ (six at most, as an emulator keeps), each with that name.
std::string aliasHint(const std::string& directory, std::string_view component) {
    const std::string_view stem =
        component.substr(0, std::min<std::size_t>(component.find('~'), 6));
    std::vector<std::string> candidates;
    DirectoryListing listing(directory.c_str());
    while (const std::optional<DirectoryListing::Entry> entry = listing.next()) {
        const std::string_view name = entry->name;
        if (name == "." || name == "..") continue;
        const std::optional<std::string> shortName = shortDosName(name);
        if (!shortName ||
            !equalFoldingLetters(std::string_view(*shortName).substr(0, stem.size()), stem)) {
            continue;
        }
        candidates.push_back(joined({name, " answers as ", *shortName}));
    }
    const std::string_view hint = " is a DOS emulator's alias, which korvade does not make";
    if (candidates.empty()) {
        return joined({"; ", component, hint,
                       ", and no entry there has an 8.3 name that begins with ", stem});
    }
    return joined({"; ", component, hint, ": ", listOf(std::move(candidates))});
}

// The component that no entry answers to, as the lookup met it.
std::string noEntryCause(const std::string& directory, std::string_view component, Role role) {
    std::string cause = joined({role == Role::directory ? "no directory in " : "no entry in ",
                                directory, " answers to ", component});
    if (holdsEmulatorAlias(component)) cause.append(aliasHint(directory, component));
    return cause;
}

// Where the host looked for a name that was meant as a host path (/home/bbs/NODE1.CFG on
// a drive mapped onto another directory): the DOS name from the component on, in the
// host names that korvade gives a file it makes, below the directory reached.
std::string hostPathLookedAt(std::string_view fullPath, char letter, std::string_view root,
                             const std::string& hostDirectory, std::size_t componentStart,
                             CaseKeptName caseKept) {
    std::string dosPath(fullPath);
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    std::string hostPath = hostDirectory;
    for (std::size_t at = componentStart; at <= fullPath.size();) {
        const Component next = componentAt(fullPath, at);
        appendHost(hostPath, createdHostName(next.name, caseKept));
        at = next.end + 1;
    }
    const std::string_view shown(&letter, 1);
    return joined({shown, ": is ", root, " (KORVADE_DRIVE_", shown, "), so ", dosPath, " is ",
                   hostPath, ", and "});
}

// A host path given as a DOS name keeps its slashes; on a drive mapped onto a directory
// other than the host's root it leads somewhere else than it says.
bool looksLikeHostPath(std::string_view fullPath, std::string_view root) {
    return fullPath.size() > 2 && fullPath[2] == '/' && root != "/";
}

// Where a component of a walk stands: the full path and its drive, the directory that
// was listed for it and the component itself.
struct WalkPlace {
    std::string_view fullPath;
    char letter = 'C';
    std::string_view root;
    const std::string& directory;
    const Component& component;
    Role role = Role::directory;
    CaseKeptName caseKept = nullptr;
    bool defaultDrives = false;  // no drive variable is set: C: is the host's root

    std::size_t componentStart() const { return component.end - component.name.size(); }
};

// The component that no entry answers to, and for a name meant as a host path, where it
// was looked for.
std::string missingCause(const WalkPlace& place) {
    std::string cause;
    if (looksLikeHostPath(place.fullPath, place.root)) {
        cause = hostPathLookedAt(place.fullPath, place.letter, place.root, place.directory,
                                 place.componentStart(), place.caseKept);
    }
    cause.append(noEntryCause(place.directory, place.component.name, place.role));
    // A DOS name such as C:\WC\NODE1.CFG without the drive variable of its emulator's C:
    // is looked for right below the host's root.
    if (place.defaultDrives && place.directory == "/") {
        cause.append("; C: is / because no KORVADE_DRIVE_C is set");
    }
    return cause;
}

[[gnu::cold]] Resolved failedAt(const WalkPlace& place, const FoundEntry& found);

[[gnu::cold]] Resolved failedWithEmptyComponent() {
    return failedWith(dos::pathNotFound,
                      "two separators in a row leave a directory of the name unnamed");
}

// Why a component that no single entry answers ends the walk, unless it is a missing
// last component: its directory could not be read; two entries answer to it, so that a
// directory is not found and a file is refused, before anything is made or changed; or
// it is missing on the way.
HostFailure failureAt(const WalkPlace& place, const FoundEntry& found) {
    if (found.outcome == Outcome::failed) {
        HostFailure failure =
            translateHostError(found.hostError, HostCall::directoryLookup, Target::disk);
        std::string entry = place.directory;
        appendHost(entry, found.name);
        const bool listing = found.name.empty();
        failure.cause = listing ? joined({"cannot list ", place.directory, ": "})
                                : joined({"cannot tell whether ", entry, " is a directory: "});
        failure.cause.append(hostReason(found.hostError));
        if (found.hostError == EACCES || found.hostError == EPERM) {
            failure.cause.append(permissionPicture(listing ? place.directory : entry));
        }
        return failure;
    }
    if (found.outcome == Outcome::ambiguous) {
        const std::uint16_t code = place.component.last ? dos::accessDenied : dos::pathNotFound;
        const std::vector<std::string> entries =
            answeringEntries(place.directory, place.component.name, place.role);
        return HostFailure{DosReply::failure(code), code, false,
                           joined({std::to_string(entries.size()), " entries in ", place.directory,
                                   " answer to ", place.component.name, ": ", listOf(entries),
                                   "; a DOS name must name exactly one"})};
    }
    return HostFailure{DosReply::failure(dos::pathNotFound), dos::pathNotFound, false,
                       missingCause(place)};
}

Resolved failedAt(const WalkPlace& place, const FoundEntry& found) {
    return failedWith(failureAt(place, found));
}

// A symbolic link found on the way, or as the file to read, is followed only as the
// owner rule allows, each link of its chain in turn: 75, before anything is read or
// made through it. A file to write is never reached through a link at all: the open
// refuses one there. An entry whose listing gives no type may be a link too.
struct LinkStep {
    std::optional<HostFailure> failure;
    std::optional<FileIdentity> target;  // the last component for reading, through a link
};

bool mayBeLink(unsigned char listedType) {
    return listedType == DT_LNK || listedType == DT_UNKNOWN;
}

LinkStep followLinkRule(const std::string& hostPath, const Component& component, Intent intent) {
    const bool reading = intent == Intent::reading || intent == Intent::readingShortNameToo;
    if (component.last && !reading) return LinkStep{};
    LinkJudgement judged = judgeLink(hostPath);
    switch (judged.kind) {
        case LinkJudgement::Kind::notALink:
            return LinkStep{};
        case LinkJudgement::Kind::followed:
            if (!component.last) return LinkStep{};
            return LinkStep{std::nullopt, judged.target};
        case LinkJudgement::Kind::refused:
            return LinkStep{HostFailure{DosReply::failure(dos::accessDenied), dos::accessDenied,
                                        false, std::move(judged.cause)},
                            std::nullopt};
        case LinkJudgement::Kind::failed:
            break;
    }
    const HostCall call = component.last ? HostCall::open : HostCall::directoryLookup;
    HostFailure failure = translateHostError(judged.hostError, call, Target::disk);
    failure.cause =
        "symbolic link " + hostPath + " cannot be followed: " + hostReason(judged.hostError);
    return LinkStep{std::move(failure), std::nullopt};
}

}  // namespace

std::uint8_t HostLookup::currentDrive() const {
    // Without a drive variable, C: on the host's root holds every working directory.
    if (drives_.isDefault()) return DosDrives::driveC;
    return drives_.currentDrive(workingDirectory());
}

// Function 47h's drive number: 0 for the current drive, 1 for A.
std::uint8_t HostLookup::driveOfNumber(std::uint8_t driveNumber,
                                       const std::optional<std::string>& workingPath) const {
    return driveNumber == driveNumberDefault ? drives_.currentDrive(workingPath)
                                             : static_cast<std::uint8_t>(driveNumber - 1);
}

std::optional<std::string> HostLookup::currentDirectory(std::uint8_t driveNumber) {
    const std::optional<std::string> workingPath = workingDirectory();
    const std::uint8_t drive = driveOfNumber(driveNumber, workingPath);
    std::optional<std::string> directory = drives_.currentDirectory(drive, workingPath);
    if (!directory) return std::nullopt;
    // The drive's current directory is the working directory: its directories need no
    // lookup from here on.
    const auto letter = static_cast<char>('A' + drive);
    if (const std::optional<std::string_view> root = drives_.hostRoot(letter);
        root && workingPath) {
        knownPaths_.knowWorkingDirectory(letter, *root, *workingPath);
    }
    return directory;
}

std::string HostLookup::whyNoCurrentDirectory(std::uint8_t driveNumber) const {
    const std::optional<std::string> workingPath = workingDirectory();
    const std::uint8_t drive = driveOfNumber(driveNumber, workingPath);
    return drives_.whyNoCurrentDirectory(drive, workingPath);
}

Resolved HostLookup::find(std::string_view fullPath, Intent intent) {
    if (std::optional<Resolved> reused = takeFailedOpen(fullPath);
        reused && intent == Intent::creating) {
        return std::move(*reused);
    }
    const std::optional<Drive> drive = driveOf(fullPath);
    if (!drive) return failedWithoutDrive(fullPath);
    return walk(fullPath, *drive, intent);
}

Resolved HostLookup::failedWithoutDrive(std::string_view fullPath) const {
    return failedWith(dos::pathNotFound, whyNoDrive(fullPath));
}

std::string HostLookup::whyNoDrive(std::string_view fullPath) const {
    if (fullPath.find('\0') != std::string_view::npos) return "the name holds a zero byte";
    if (fullPath.size() < 3 || fullPath[1] != ':' || !isPathSeparator(fullPath[2])) {
        return "a full path begins with a drive letter, a colon and a separator";
    }
    return drives_.whyNoRoot(fullPath[0]);
}

std::string HostLookup::whyMissing(std::string_view fullPath, const Resolved& missing,
                                   Intent intent) const {
    const std::size_t slash = missing.hostPath.rfind('/');
    const std::string directory = slash == 0 ? std::string("/") : missing.hostPath.substr(0, slash);
    std::size_t start = fullPath.size();
    while (start > 0 && !isPathSeparator(fullPath[start - 1])) --start;
    const Component component = componentAt(fullPath, start);
    const char letter = upperCaseAscii(fullPath[0]);
    const WalkPlace place{fullPath,
                          letter,
                          drives_.hostRoot(letter).value_or("/"),
                          directory,
                          component,
                          roleOf(component, intent),
                          caseKept_,
                          drives_.isDefault()};
    return missingCause(place);
}

// A full path begins with a drive letter, a colon and a separator, and holds no zero
// byte, which would end the host path early. A letter that names no drive, or an
// unusable one, leads nowhere.
std::optional<HostLookup::Drive> HostLookup::driveOf(std::string_view fullPath) const {
    if (fullPath.size() < 3 || fullPath[1] != ':' || !isPathSeparator(fullPath[2]) ||
        fullPath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::string_view> root = drives_.hostRoot(fullPath[0]);
    if (!root) return std::nullopt;
    return Drive{static_cast<std::uint8_t>(upperCaseAscii(fullPath[0]) - 'A'), *root};
}

// DOS programs make a missing file by an open for writing, which finds no file, and the
// create of the same name right after it: the create makes the file where that open found
// it missing, with no second walk. Whatever the name, the next open or create ends what
// the open left; no other call does.
std::optional<Resolved> HostLookup::takeFailedOpen(std::string_view fullPath) {
    std::optional<FailedOpen> failed = std::exchange(failedOpen_, std::nullopt);
    if (!failed || failed->fullPath != fullPath) return std::nullopt;
    return std::move(failed->missing);
}

// The host path grows component by component from the drive's root, or from the deepest
// directory that the path before this one went through too. Every directory found is
// known to the paths that follow.
Resolved HostLookup::walk(std::string_view fullPath, const Drive& drive, Intent intent) {
    const KnownPaths::WalkStart start = knownPaths_.follow(fullPath);
    std::string hostPath(start.hostDirectory.empty() ? drive.root : start.hostDirectory);
    for (std::size_t at = start.separator + 1;;) {
        const Component component = componentAt(fullPath, at);
        if (component.name.empty()) {
            if (component.last) {
                return Resolved{Resolved::Kind::noName, drive.number, {}, {}, std::nullopt};
            }
            return failedWithEmptyComponent();
        }
        const Role role = roleOf(component, intent);
        FoundEntry found = findEntry(hostPath, component.name, role);
        if (found.outcome == Outcome::missing && component.last) {
            return missingLastComponent(fullPath, drive, std::move(hostPath), component.name,
                                        intent);
        }
        if (found.outcome != Outcome::found) {
            const char letter = static_cast<char>('A' + drive.number);
            return failedAt(WalkPlace{fullPath, letter, drive.root, hostPath, component, role,
                                      caseKept_, drives_.isDefault()},
                            found);
        }
        appendHost(hostPath, found.name);
        std::optional<FileIdentity> linkTarget;
        if (mayBeLink(found.type)) {
            LinkStep link = followLinkRule(hostPath, component, intent);
            if (link.failure) return failedWith(*link.failure);
            linkTarget = link.target;
        }
        if (component.last) {
            return Resolved{
                Resolved::Kind::existing, drive.number, std::move(hostPath), {}, linkTarget};
        }
        knownPaths_.add(component.end, hostPath);
        at = component.end + 1;
    }
}

// A missing file is made under its DOS name in lower case. An open for writing leaves
// the name for the create that follows it.
Resolved HostLookup::missingLastComponent(std::string_view fullPath, const Drive& drive,
                                          std::string hostDirectory, std::string_view component,
                                          Intent intent) {
    appendHost(hostDirectory, createdHostName(component));
    Resolved missing{
        Resolved::Kind::missing, drive.number, std::move(hostDirectory), {}, std::nullopt};
    if (intent == Intent::writing) failedOpen_ = FailedOpen{std::string(fullPath), missing};
    return missing;
}

}  // namespace korvade::host
