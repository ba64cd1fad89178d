#include "posix/lookup_causes.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "host/dos_name_rules.h"
#include "host/host_reason.h"
#include "host/joined_text.h"
#include "posix/accounts.h"

namespace korvade::host {

namespace {

void appendHost(std::string& path, std::string_view name) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
}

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
std::vector<std::string> answeringEntries(const WalkPlace& place) {
    std::vector<std::string> byName;
    std::vector<std::string> byShortName;
    place.listing.forEach([&](const DirectoryListing::Entry& entry) {
        const Answer answer = answerOf(entry.name, place.component.name, place.role);
        if (answer == Answer::none) return true;
        if (place.role == Role::directory && !kindOf(place.directoryFd, entry).isDirectory) {
            return true;
        }
        (answer == Answer::byName ? byName : byShortName).emplace_back(entry.name);
        return true;
    });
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
std::string aliasHint(const WalkPlace& place) {
    const std::string_view component = place.component.name;
    const std::string_view stem =
        component.substr(0, std::min<std::size_t>(component.find('~'), 6));
    std::vector<std::string> candidates;
    place.listing.forEach([&](const DirectoryListing::Entry& entry) {
        const std::string_view name = entry.name;
        if (name == "." || name == "..") return true;
        const std::optional<std::string> shortName = shortDosName(name);
        if (!shortName ||
            !equalFoldingLetters(std::string_view(*shortName).substr(0, stem.size()), stem)) {
            return true;
        }
        candidates.push_back(joined({name, " answers as ", *shortName}));
        return true;
    });
    const std::string_view hint = " is a DOS emulator's alias, which korvade does not make";
    if (candidates.empty()) {
        return joined({"; ", component, hint,
                       ", and no entry there has an 8.3 name that begins with ", stem});
    }
    return joined({"; ", component, hint, ": ", listOf(std::move(candidates))});
}

// The component that no entry answers to, as the lookup met it.
std::string noEntryCause(const WalkPlace& place) {
    std::string cause = joined({place.role == Role::directory ? "no directory in " : "no entry in ",
                                place.directory, " answers to ", place.component.name});
    if (holdsEmulatorAlias(place.component.name)) cause.append(aliasHint(place));
    return cause;
}

// Where the host looked for a name that was meant as a host path (/home/bbs/NODE1.CFG on
// a drive mapped onto another directory): the DOS name from the component on, in the
// lower case that korvade gives a file it makes, below the directory reached.
std::string hostPathLookedAt(const WalkPlace& place) {
    std::string dosPath(place.fullPath);
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    std::string hostPath = place.directory;
    for (std::size_t at = place.componentStart(); at <= place.fullPath.size();) {
        const Component next = componentAt(place.fullPath, at);
        appendHost(hostPath, createdHostName(next.name, place.caseKept));
        at = next.end + 1;
    }
    const std::string_view shown(&place.letter, 1);
    return joined({shown, ": is ", place.root, " (KORVADE_DRIVE_", shown, "), so ", dosPath, " is ",
                   hostPath, ", and "});
}

// A host path given as a DOS name keeps its slashes; on a drive mapped onto a directory
// other than the host's root it leads somewhere else than it says.
bool looksLikeHostPath(std::string_view fullPath, std::string_view root) {
    return fullPath.size() > 2 && fullPath[2] == '/' && root != "/";
}

}  // namespace

Component componentAt(std::string_view fullPath, std::size_t start) {
    std::size_t end = start;
    while (end < fullPath.size() && !isPathSeparator(fullPath[end])) ++end;
    return Component{fullPath.substr(start, end - start), end, end == fullPath.size()};
}

std::string missingCause(const WalkPlace& place) {
    std::string cause;
    if (looksLikeHostPath(place.fullPath, place.root)) cause = hostPathLookedAt(place);
    cause.append(noEntryCause(place));
    // A DOS name such as C:\WC\NODE1.CFG without the drive variable of its emulator's C:
    // is looked for right below the host's root.
    if (place.defaultDrives && place.directory == "/") {
        cause.append("; C: is / because no KORVADE_DRIVE_C is set");
    }
    return cause;
}

HostFailure failureAt(const WalkPlace& place, const FoundEntry& found) {
    if (found.outcome == Outcome::failed) {
        HostFailure failure =
            translateHostError(found.hostError, HostCall::directoryLookup, Target::disk);
        std::string entry = place.directory;
        appendHost(entry, found.name);
        const bool listing = found.name.empty();
        std::string& cause = failure.lastFailure.cause;
        cause = listing ? joined({"cannot list ", place.directory, ": "})
                        : joined({"cannot tell whether ", entry, " is a directory: "});
        cause.append(hostReason(found.hostError));
        if (found.hostError == EACCES || found.hostError == EPERM) {
            cause.append(permissionPicture(listing ? place.directory : entry));
        }
        return failure;
    }
    if (found.outcome == Outcome::ambiguous) {
        const std::uint16_t code = place.component.last ? dos::accessDenied : dos::pathNotFound;
        const std::vector<std::string> entries = answeringEntries(place);
        return HostFailure::ofCode(
            code, joined({std::to_string(entries.size()), " entries in ", place.directory,
                          " answer to ", place.component.name, ": ", listOf(entries),
                          "; a DOS name must name exactly one"}));
    }
    return HostFailure::ofCode(dos::pathNotFound, missingCause(place));
}

HostFailure unfollowedLink(const std::string& hostPath, int hostError, bool last) {
    const HostCall call = last ? HostCall::open : HostCall::directoryLookup;
    HostFailure failure = translateHostError(hostError, call, Target::disk);
    failure.lastFailure.cause =
        joined({"symbolic link ", hostPath, " cannot be followed: ", hostReason(hostError)});
    return failure;
}

}  // namespace korvade::host
