#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvade::host {

// An inode flag that refuses writing whatever the permission bits say, root included.
enum class WriteAttribute : std::uint8_t {
    appendOnly,  // chattr +a: an open for writing without O_APPEND is refused
    immutable,   // chattr +i: no write, and no new entry in a directory
};

// The attribute of a regular file or a directory that refuses a rewrite of the file, or a
// new entry in the directory, as FS_IOC_GETFLAGS tells it; nothing for any other kind of
// file (whose ioctl would reach a driver), on a file system that keeps no such flags, or
// when none is set.
std::optional<WriteAttribute> attributeRefusingWrites(int fd);

// The same, of the entry by its name in a directory, through a descriptor open for
// reading, which takes no data and breaks no read lease: nothing where it cannot be
// opened so.
std::optional<WriteAttribute> attributeRefusingWritesAt(int directory, const char* name);

// The cause of an open or a create that the attribute refused: what was refused, the
// host's reason, the attribute and how to see and clear it.
std::string attributeCause(std::string_view doing, const std::string& hostPath,
                           WriteAttribute attribute, bool ofDirectory);

}  // namespace korvade::host
