/*
 * Turns numeric user and group ids, permission bits and host paths into the wording of failure
 * messages. One scanner finds the name of an id in an account file; its result goes beside the
 * number, and the outer functions join such pieces into phrases. Nothing is cached, so each id
 * named opens and scans its file again. A name or entry that cannot be found shortens the text
 * instead of raising an error.
 */
#include "posix/accounts.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>

#include "host/joined_text.h"

namespace korvade::host {

namespace {

// The name of an id in a file of "name:password:id:..." lines, or empty.
std::string nameOf(const char* file, unsigned id) {
    // The deleter closes the file on every return below, and unique_ptr does not call it for a
    // null pointer.
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> accounts(std::fopen(file, "re"),
                                                                      &std::fclose);
    if (!accounts) return {};
    std::array<char, 1024> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), accounts.get()) != nullptr) {
        const std::string_view text(line.data());
        const std::size_t first = text.find(':');
        // Without a first colon, first + 1 wraps to 0; the search stays in range and the test
        // below drops the line.
        const std::size_t second = text.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view idText = text.substr(second + 1);
        unsigned found = 0;
        const auto [end, error] =
            std::from_chars(idText.data(), idText.data() + idText.size(), found);
        // The number must end right at a colon: "bbs:x:1000:" gives 1000, while an empty,
        // overflowing or half-numeric field is passed over. Reading *end is in range even at the
        // end of the text, where the zero byte of fgets stands.
        if (error == std::errc() && end != idText.data() && *end == ':' && found == id) {
            return std::string(text.substr(0, first));
        }
    }
    return {};
}

std::string idText(const char* kind, const char* file, unsigned id) {
    const std::string number = std::to_string(id);
    if (const std::string name = nameOf(file, id); !name.empty()) {
        return joined({kind, " ", number, " (", name, ")"});
    }
    return joined({kind, " ", number});
}

// The permission bits as ls -l's octal form has them, four digits.
std::string modeText(mode_t mode) {
    std::string digits(4, '0');
    // Fills from the last digit, three bits at a time: 0100644 gives 4, 4, 6, 0 from the right, so
    // "0644". The file type bits above the twelfth are never reached.
    for (std::size_t at = digits.size(); at-- > 0; mode >>= 3) {
        digits[at] = static_cast<char>('0' + (mode & 7));
    }
    return digits;
}

}  // namespace

std::string userName(unsigned uid) {
    return nameOf("/etc/passwd", uid);
}

std::string runningAccount() {
    return joined({idText("uid", "/etc/passwd", ::geteuid()), ", ",
                   idText("gid", "/etc/group", ::getegid())});
}

std::string ownerAndMode(const struct stat& info) {
    return joined({"owned by ", idText("uid", "/etc/passwd", info.st_uid), ", ",
                   idText("gid", "/etc/group", info.st_gid), ", mode ", modeText(info.st_mode)});
}

std::string permissionPicture(const std::string& hostPath) {
    struct stat info {};
    std::string seen = hostPath;
    // lstat describes a symbolic link itself, not what it leads to.
    if (::lstat(seen.c_str(), &info) != 0) {
        const std::size_t slash = hostPath.rfind('/');
        // Falls back to the directory part: "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives
        // ".".
        seen = slash == std::string::npos ? std::string(".")
               : slash == 0               ? std::string("/")
                                          : hostPath.substr(0, slash);
        if (::stat(seen.c_str(), &info) != 0) {
            return joined({" (korvade runs as ", runningAccount(), ")"});
        }
    }
    return joined(
        {" (korvade runs as ", runningAccount(), "; ", seen, " is ", ownerAndMode(info), ")"});
}

}  // namespace korvade::host
