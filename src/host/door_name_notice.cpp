/*
 * Compares a host path's last component with the searched name, case included, and words a warning
 * when they differ.
 */
#include "host/door_name_notice.h"

#include "host/joined_text.h"

namespace korvade::host {

std::optional<std::string> nameDoorKitsMiss(std::string_view hostPath, std::string_view searched) {
    // Without a slash, npos + 1 wraps to 0, so the whole path is the name.
    const std::string_view hostName = hostPath.substr(hostPath.rfind('/') + 1);
    if (hostName == searched) return std::nullopt;
    return joined({"korvade: warning: the door file written is ", hostPath,
                   ", a name door kits never search for (they search for ", searched,
                   ", by exact case): remove ", hostName, " once, and the next run creates ",
                   searched});
}

}  // namespace korvade::host
