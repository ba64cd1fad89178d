#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/file_services.h"

namespace korvade {

struct FullPath {
    std::string path;            // drive, colon, backslash, upper-cased components
    bool lastIsPattern = false;  // a * or ? in the last component
    // The 8.3 rule changed the last component as typed: bytes past eight before the dot
    // or three after it were dropped, or a dot was put in before a ninth byte.
    bool lastIsCut = false;
};

// The longest full path that reaches the file system.
inline constexpr std::size_t maxFullPathBytes = 129;

// The path rules on their own: currentDrive is the drive letter taken when the name
// gives none; currentDirectory is the current directory of the drive the name is on,
// nothing when that drive has none. Raises 64 for a name the rules refuse and 68 for a
// relative name on a drive without a current directory.
FullPath applyPathRules(std::string_view name, char currentDrive,
                        std::optional<std::string_view> currentDirectory);

// Expands a file name into the full path that reaches the file system: the drive, the
// current directory for a relative name, upper-cased letters, 8.3 components, and
// . and .. resolved. Asks the file system for the current drive and directory only
// when the name leaves them open.
FullPath expandAskingFileSystem(std::string_view name, host::FileServices& files);

}  // namespace korvade
