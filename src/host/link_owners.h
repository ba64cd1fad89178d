#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct stat;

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

// What the owner rule says of a host entry.
struct LinkJudgement {
    enum class Kind : std::uint8_t {
        notALink,  // the entry is no symbolic link: there is nothing to follow
        followed,  // every link of its chain passes the rule
        refused,   // a link of its chain does not, or was replaced while it was judged
        failed,    // a host call failed: the link leads nowhere, round in a loop, ...
    };

    Kind kind = Kind::failed;
    FileIdentity target;  // followed: what the chain leads to in the end
    int hostError = 0;    // failed: the errno
    std::string cause;    // refused: the link, its owner, its target and the target's owner,
                          // or what changed
};

// Judges the entry at hostPath. Each link of its chain in turn (the link, the link that
// its text names, and so on) is held against what the chain leads to in the end, which
// the kernel's own resolution finds; a link whose text is no path (the host's own, such
// as /proc/self/fd/0) ends the chain there.
LinkJudgement judgeLink(const std::string& hostPath);

// The cause of a refusal, in host terms.
std::string linkRefusal(std::string_view link, UserId linkOwner, std::string_view target,
                        UserId targetOwner, UserId self);

}  // namespace korvade::host
