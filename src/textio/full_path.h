#pragma once

#include <string>
#include <string_view>

#include "host/file_services.h"

namespace korvade {

struct FullPath {
    std::string path;              // drive, colon, backslash, upper-cased components
    bool lastIsPattern = false;    // a * or ? in the last component
};

// Expands a file name into the full path that reaches the file system: the drive, the
// current directory for a relative name, upper-cased letters, 8.3 components, and
// . and .. resolved. Raises 64 for a name the rules refuse and 68 for a drive that
// has no current directory.
FullPath makeFullPath(std::string_view name, host::FileServices& files);

}  // namespace korvade
