#include "host/link_owners.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/system_call.h"

namespace korvade::host {

namespace {

// The kernel follows at most 40 links in one lookup; a chain longer than that cannot
// have led anywhere when it was judged.
constexpr int linksMax = 40;
constexpr std::size_t linkTextBytes = 256;

LinkJudgement failedWith(int hostError) {
    return LinkJudgement{LinkJudgement::Kind::failed, {}, hostError, {}};
}

// A link whose text cannot be read because it is no link any more (EINVAL) was replaced
// after lstat(2) saw it: what stands there now was never judged.
LinkJudgement failedToRead(const std::string& link, int hostError) {
    if (hostError != EINVAL) return failedWith(hostError);
    return LinkJudgement{
        LinkJudgement::Kind::refused,
        {},
        0,
        link + " changed between the look and the open: it is no longer a symbolic link"};
}

// The text of a link, however long.
CallResult<std::string> linkText(const std::string& link) {
    std::string text(linkTextBytes, '\0');
    for (;;) {
        const CallResult<ssize_t> got =
            callOnce([&] { return ::readlink(link.c_str(), text.data(), text.size()); });
        if (got.failed()) return {{}, got.error};
        // readlink cuts a long text without an error, so a full buffer may hold only part of it: a
        // text of exactly 256 bytes is read again into 512.
        if (static_cast<std::size_t>(got.value) < text.size()) {
            text.resize(static_cast<std::size_t>(got.value));
            return {std::move(text), 0};
        }
        text.resize(text.size() * 2);
    }
}

// The path that a link's text names: itself when absolute, else beside the link, which
// the kernel resolves exactly as it resolves the link.
std::string namedBy(const std::string& link, const std::string& text) {
    if (text.starts_with('/')) return text;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the prefix is empty. For the
    // link /a/b with the text c the result is /a/c.
    return link.substr(0, link.rfind('/') + 1) + text;
}

struct ChainLink {
    std::string path;
    UserId owner = 0;
};

}  // namespace

FileIdentity identityOf(const struct stat& info) {
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

LinkJudgement judgeLink(const std::string& hostPath) {
    struct stat entry {};
    if (const CallResult<int> looked = callOnce([&] { return ::lstat(hostPath.c_str(), &entry); });
        looked.failed()) {
        return failedWith(looked.error);
    }
    if (!S_ISLNK(entry.st_mode)) return LinkJudgement{LinkJudgement::Kind::notALink, {}, 0, {}};
    // What the kernel reaches through the whole chain, whatever links its texts name.
    struct stat target {};
    if (const CallResult<int> followed =
            callOnce([&] { return ::stat(hostPath.c_str(), &target); });
        followed.failed()) {
        return failedWith(followed.error);
    }

    std::vector<ChainLink> chain{ChainLink{hostPath, entry.st_uid}};
    std::string targetPath;
    for (;;) {
        if (chain.size() > linksMax) return failedWith(ELOOP);
        CallResult<std::string> text = linkText(chain.back().path);
        if (text.failed()) return failedToRead(chain.back().path, text.error);
        std::string next = namedBy(chain.back().path, text.value);
        if (::lstat(next.c_str(), &entry) != 0) {
            targetPath = std::move(text.value);
            break;
        }
        if (!S_ISLNK(entry.st_mode)) {
            targetPath = std::move(next);
            break;
        }
        chain.push_back(ChainLink{std::move(next), entry.st_uid});
    }

    const UserId self = ::geteuid();
    for (const ChainLink& link : chain) {
        if (!followsLink(link.owner, self, target.st_uid)) {
            return LinkJudgement{
                LinkJudgement::Kind::refused,
                {},
                0,
                linkRefusal(link.path, link.owner, targetPath, target.st_uid, self)};
        }
    }
    return LinkJudgement{LinkJudgement::Kind::followed, identityOf(target), 0, {}};
}

std::string linkRefusal(std::string_view link, UserId linkOwner, std::string_view target,
                        UserId targetOwner, UserId self) {
    std::string cause = "symbolic link ";
    cause.append(link);
    cause += " is owned by uid " + std::to_string(linkOwner) + ", but what it leads to, ";
    cause.append(target);
    cause += ", is owned by uid " + std::to_string(targetOwner) + ": korvade (running as uid " +
             std::to_string(self) +
             ") follows only links owned by root, by its own user or by the owner of what they "
             "lead to";
    return cause;
}

}  // namespace korvade::host
