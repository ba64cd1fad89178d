#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/owned_descriptor.h"

namespace korvade::host {

// A user of the host by number, as a file's owner or as the user a process runs as.
using UserId = std::uint32_t;
inline constexpr UserId rootUser = 0;

// Whose symbolic links are followed. A run as root over a board tree that another account
// may write must read and write only what that account could have written itself: a link
// is followed only when root owns it, or the user korvade runs as, or the owner of what it
// leads to, as web servers follow links "if owner match". A link that the board's own
// account made to its own file still works; one it made to /etc/shadow, to another
// account's file or to a root-only directory does not.
constexpr bool followsLink(UserId linkOwner, UserId self, UserId targetOwner) {
    return linkOwner == rootUser || linkOwner == self || linkOwner == targetOwner;
}

// A file or directory as the host tells it apart from every other one.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identityOf(const struct stat& info);

// Where a host path leads, walked by directory descriptors from the one it starts at:
// each directory opened by openat(2) with O_NOFOLLOW below the one before it, each
// symbolic link met read by readlinkat(2) on its directory's descriptor and walked the
// same way, its own links judged in turn. No path string reaches the kernel whole, so no
// rename on the way can lead the walk through a link that it did not judge.
struct WalkedEntry {
    OwnedDescriptor directory;  // the directory that holds the entry
    std::string name;           // the entry in it; "." where the path names a directory
    std::string path;           // the path walked, each link replaced by what it leads to
    struct stat info {};        // the entry, as fstatat(2) saw it without following it
    // A link of the host's own, whose text is no path (/proc/self/fd/N of a pipe), ends
    // the walk: info is what the kernel reaches through it, and an open must follow it.
    bool hostsOwnLink = false;
};

// What the owner rule said of the links of a walk.
struct LinkJudgement {
    enum class Kind : std::uint8_t {
        notALink,  // the entry is no symbolic link: there is nothing to follow
        followed,  // every link of the walk passes the rule
        refused,   // a link of the walk does not, or was replaced while it was judged
        failed,    // a host call failed: the link leads nowhere, round in a loop, ...
    };

    Kind kind = Kind::failed;
    WalkedEntry target;  // followed: what the walk leads to in the end
    std::string text;    // followed: the text of the link judged, for a look at the open
    int hostError = 0;   // failed: the errno
    std::string cause;   // refused: the link, its owner, its target and the target's owner,
                         // or what changed
};

// Judges the entry name of the directory open as directory (whose host path is
// directoryPath): when it is a symbolic link, every link of the walk of its text (the
// link, the links its text goes through, the link at its end, and so on) is held against
// what that link leads to in the end.
LinkJudgement judgeLinkAt(int directory, const std::string& directoryPath, std::string_view name);

// Walks an absolute host path from the host's root by descriptors, following only the
// links that the owner rule lets through: a drive's root, which the sysop names by a path
// that may hold links of other accounts.
LinkJudgement walkHostPath(std::string_view path);

// The text of the link name of the directory open as directory; nothing when it is no
// link or cannot be read.
std::optional<std::string> linkText(int directory, const std::string& name);

// The cause of a refusal, in host terms.
std::string linkRefusal(std::string_view link, UserId linkOwner, std::string_view target,
                        UserId targetOwner, UserId self);

}  // namespace korvade::host
