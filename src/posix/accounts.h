#pragma once

#include <sys/stat.h>

#include <string>

namespace korvade::host {

// Accounts as a cause names them, made only on a failure path: the user and group ids
// with their names where /etc/passwd and /etc/group have them, read there and not through
// the name service, which a static program cannot load.

// The name that /etc/passwd gives a user id; empty when it gives none.
std::string userName(unsigned uid);

// "uid 1000 (bbs), gid 1000 (bbs)": the effective user and group that korvade runs as.
std::string runningAccount();

// "owned by uid 0 (root), gid 0 (root), mode 0644": who owns an entry, and its mode.
std::string ownerAndMode(const struct stat& info);

// For a permission refusal on a host path: " (korvade runs as ...; PATH is owned by ...)",
// the entry's owner and mode, or its directory's where the entry cannot be seen (a file
// that a create was to make).
std::string permissionPicture(const std::string& hostPath);

}  // namespace korvade::host
