#include "posix/link_owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "host/joined_text.h"
#include "posix/descriptor_io.h"
#include "posix/system_call.h"

namespace korvade::host {

namespace {

// The kernel follows at most 40 links in one lookup; a walk that meets more leads round
// in a loop, or nowhere a link should lead.
constexpr int linksMax = 40;
constexpr std::size_t linkTextBytes = 256;
// A walk only passes through its directories, which need no right to read them.
constexpr int directoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;

// The text of a link, however long.
CallResult<std::string> linkTextAt(int directory, const char* name) {
    std::string text(linkTextBytes, '\0');
    for (;;) {
        const CallResult<ssize_t> got =
            callOnce([&] { return ::readlinkat(directory, name, text.data(), text.size()); });
        if (got.failed()) return {{}, got.error};
        if (static_cast<std::size_t>(got.value) < text.size()) {
            text.resize(static_cast<std::size_t>(got.value));
            return {std::move(text), 0};
        }
        text.resize(text.size() * 2);
    }
}

// The path that a link's text names: itself when absolute, else beside the link, as the
// kernel reads it.
std::string namedBy(const std::string& link, const std::string& text) {
    if (text.starts_with('/')) return text;
    return joined({std::string_view(link).substr(0, link.rfind('/') + 1), text});
}

std::string childPath(const std::string& directory, std::string_view name) {
    return joined({directory, directory.ends_with('/') ? "" : "/", name});
}

std::string parentPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// A link met on a walk, judged once the walk knows what it leads to.
struct MetLink {
    std::string path;
    std::string text;
    UserId owner = 0;
    std::string targetPath;
    UserId targetOwner = 0;
};

// One walk: the links it met, in the order met, and how deep it has gone.
class Walk {
  public:
    // Walks text from the directory open as from (whose path is fromPath), or from the
    // host's root for an absolute text.
    LinkJudgement::Kind walk(int from, const std::string& fromPath, std::string_view text,
                             WalkedEntry& reached);

    std::vector<MetLink> links;
    int hostError = 0;
    // A link that was no link any more when its text was read (EINVAL): it was replaced
    // after the listing or fstatat(2) saw it, and what stands there now was never judged.
    std::string changedLink;
    // The link met as the last step of the walk in hand, whose target is that walk's.
    std::optional<std::size_t> finalLink;

  private:
    LinkJudgement::Kind fail(int error) {
        hostError = error;
        return LinkJudgement::Kind::failed;
    }
    // The directory entry name of reached.directory, reached over: a directory the walk
    // goes into, or the link there walked to what it leads to.
    LinkJudgement::Kind step(WalkedEntry& reached, std::string_view name, bool last);
    LinkJudgement::Kind followLink(WalkedEntry& reached, const std::string& name,
                                   const struct stat& link, bool last);
    int linksFollowed_ = 0;
};

LinkJudgement::Kind Walk::walk(int from, const std::string& fromPath, std::string_view text,
                               WalkedEntry& reached) {
    const bool absolute = text.starts_with('/');
    const CallResult<int> start = absolute ? openAboveStandard("/", directoryFlags)
                                           : openAtAboveStandard(from, ".", directoryFlags);
    if (start.failed()) return fail(start.error);
    reached.directory = OwnedDescriptor(start.value);
    reached.path = absolute ? std::string("/") : fromPath;
    reached.name = std::string(1, '.');
    if (::fstat(reached.directory.get(), &reached.info) != 0) return fail(errno);
    std::vector<std::string_view> names;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        const std::string_view name = text.substr(at, end - at);
        if (!name.empty() && name != ".") names.push_back(name);
        at = end + 1;
    }
    for (std::size_t index = 0; index < names.size(); ++index) {
        const LinkJudgement::Kind kind = step(reached, names[index], index + 1 == names.size());
        if (kind != LinkJudgement::Kind::notALink) return kind;
    }
    return LinkJudgement::Kind::notALink;
}

LinkJudgement::Kind Walk::step(WalkedEntry& reached, std::string_view nameView, bool last) {
    // An entry named before is a directory, which the walk now goes into.
    if (reached.name != ".") {
        if (!S_ISDIR(reached.info.st_mode)) return fail(ENOTDIR);
        const CallResult<int> into =
            openAtAboveStandard(reached.directory.get(), reached.name.c_str(), directoryFlags);
        if (into.failed()) return fail(into.error);
        OwnedDescriptor opened(into.value);
        struct stat info {};
        if (::fstat(opened.get(), &info) != 0) return fail(errno);
        if (identityOf(info) != identityOf(reached.info)) return fail(ENOENT);
        reached.directory = std::move(opened);
        reached.path = childPath(reached.path, reached.name);
        reached.name = std::string(1, '.');
    }
    const std::string name(nameView);
    if (last) finalLink.reset();
    if (name == "..") {
        const CallResult<int> up =
            openAtAboveStandard(reached.directory.get(), "..", directoryFlags);
        if (up.failed()) return fail(up.error);
        reached.directory = OwnedDescriptor(up.value);
        reached.path = parentPath(reached.path);
        if (::fstat(reached.directory.get(), &reached.info) != 0) return fail(errno);
        return LinkJudgement::Kind::notALink;
    }
    struct stat info {};
    if (::fstatat(reached.directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(errno);
    }
    if (S_ISLNK(info.st_mode)) return followLink(reached, name, info, last);
    reached.name = name;
    reached.info = info;
    return LinkJudgement::Kind::notALink;
}

// The link is walked from its own directory; what it leads to takes its place.
LinkJudgement::Kind Walk::followLink(WalkedEntry& reached, const std::string& name,
                                     const struct stat& link, bool last) {
    if (++linksFollowed_ > linksMax) return fail(ELOOP);
    CallResult<std::string> text = linkTextAt(reached.directory.get(), name.c_str());
    if (text.failed() && text.error == EINVAL) {
        changedLink = childPath(reached.path, name);
        return LinkJudgement::Kind::refused;
    }
    if (text.failed()) return fail(text.error);
    const std::size_t met = links.size();
    const std::string linkPath = childPath(reached.path, name);
    links.push_back(MetLink{linkPath, text.value, link.st_uid, {}, 0});
    finalLink.reset();
    WalkedEntry target;
    const LinkJudgement::Kind kind =
        walk(reached.directory.get(), reached.path, text.value, target);
    if (kind == LinkJudgement::Kind::failed && hostError == ENOENT) {
        // A link of the host's own leads where its text cannot: the kernel follows it.
        struct stat followed {};
        if (::fstatat(reached.directory.get(), name.c_str(), &followed, 0) == 0 &&
            !text.value.starts_with('/')) {
            hostError = 0;
            links.resize(met + 1);
            links[met].targetPath = text.value;
            finalLink = last ? std::optional<std::size_t>(met) : std::nullopt;
            links[met].targetOwner = followed.st_uid;
            reached.name = name;
            reached.info = followed;
            reached.hostsOwnLink = true;
            return last ? LinkJudgement::Kind::notALink : fail(ENOTDIR);
        }
    }
    if (kind != LinkJudgement::Kind::notALink) return kind;
    if (target.hostsOwnLink && !last) return fail(ENOTDIR);
    // What a link leads to is named as its text names it, or where its text ends in a
    // link, as that link's target is named.
    links[met].targetPath =
        finalLink ? links[*finalLink].targetPath : namedBy(linkPath, text.value);
    links[met].targetOwner = target.info.st_uid;
    finalLink = last ? std::optional<std::size_t>(met) : std::nullopt;
    reached = std::move(target);
    return LinkJudgement::Kind::notALink;
}

// Every link met is held against what it leads to, the first met first.
LinkJudgement judged(Walk& walk, LinkJudgement::Kind kind, WalkedEntry reached) {
    LinkJudgement judgement;
    if (kind == LinkJudgement::Kind::failed) {
        judgement.kind = kind;
        judgement.hostError = walk.hostError;
        return judgement;
    }
    if (!walk.changedLink.empty()) {
        judgement.kind = LinkJudgement::Kind::refused;
        judgement.cause = joined({walk.changedLink,
                                  " changed between the look and the open: it is no longer a "
                                  "symbolic link"});
        return judgement;
    }
    const UserId self = ::geteuid();
    for (const MetLink& link : walk.links) {
        if (!followsLink(link.owner, self, link.targetOwner)) {
            judgement.kind = LinkJudgement::Kind::refused;
            judgement.cause =
                linkRefusal(link.path, link.owner, link.targetPath, link.targetOwner, self);
            return judgement;
        }
    }
    judgement.kind =
        walk.links.empty() ? LinkJudgement::Kind::notALink : LinkJudgement::Kind::followed;
    judgement.target = std::move(reached);
    return judgement;
}

}  // namespace

FileIdentity identityOf(const struct stat& info) {
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

// The entry is walked as the last step of a walk from its directory; its text is read
// once, by that step, so that what is judged is what the walk followed.
LinkJudgement judgeLinkAt(int directory, const std::string& directoryPath, std::string_view name) {
    Walk walk;
    WalkedEntry reached;
    const LinkJudgement::Kind kind = walk.walk(directory, directoryPath, name, reached);
    LinkJudgement judgement = judged(walk, kind, std::move(reached));
    if (judgement.kind == LinkJudgement::Kind::followed) judgement.text = walk.links.front().text;
    return judgement;
}

LinkJudgement walkHostPath(std::string_view path) {
    Walk walk;
    WalkedEntry reached;
    const LinkJudgement::Kind kind = walk.walk(-1, "/", path, reached);
    LinkJudgement judgement = judged(walk, kind, std::move(reached));
    // A path without links is followed as it stands.
    if (judgement.kind == LinkJudgement::Kind::notALink) {
        judgement.kind = LinkJudgement::Kind::followed;
    }
    return judgement;
}

std::optional<std::string> linkText(int directory, const std::string& name) {
    CallResult<std::string> text = linkTextAt(directory, name.c_str());
    if (text.failed()) return std::nullopt;
    return std::move(text.value);
}

std::string linkRefusal(std::string_view link, UserId linkOwner, std::string_view target,
                        UserId targetOwner, UserId self) {
    constexpr std::string_view rule =
        ") follows only links owned by root, by its own user or by the owner of what they lead "
        "to";
    return joined({"symbolic link ", link, " is owned by uid ", std::to_string(linkOwner),
                   ", but what it leads to, ", target, ", is owned by uid ",
                   std::to_string(targetOwner), ": korvade (running as uid ", std::to_string(self),
                   rule});
}

}  // namespace korvade::host
