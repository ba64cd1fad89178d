#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvade::host {

// The directories of a run known already, so that no directory is read twice for one
// name. DOS, too, keeps the directory sectors it read last in its buffers.
//
// - The directories that the last full path went through, each with the host path it was
//   found at: the next path reads none of the directories it shares with that one again,
//   and a run names its three files in the same few directories. Full paths are compared
//   as DOS compares names: letters folded, and \ and / alike.
// - The working directory, which needs no lookup since the process is in it: a path that
//   spells it byte for byte goes on from there.
class KnownPaths {
  public:
    // The process's working directory, as the host gives it (an absolute path), is the
    // current directory of the drive whose root is the host directory hostRoot, which
    // holds it: its directories are known from here on, until a path that does not go
    // through them.
    void knowWorkingDirectory(char drive, std::string_view hostRoot,
                              std::string_view hostDirectory);

    // Where the walk of a full path goes on: after the deepest directory that it shares
    // with the last path, or after the drive when it shares none.
    struct WalkStart {
        std::size_t separator = 0;       // in the full path: the separator after that directory
        std::string_view hostDirectory;  // its host path; empty for the drive's root
    };

    // Starts the walk of a new full path: forgets the directories that it does not share
    // with the last one. The start's host path is valid until the next call.
    WalkStart follow(std::string_view fullPath);

    // A directory of the path being walked was found: its DOS name ends at dosEnd in that
    // path, and hostPath is where it is on the host.
    void add(std::size_t dosEnd, std::string_view hostPath);

  private:
    struct Directory {
        std::size_t dosEnd = 0;   // in path_
        std::size_t hostEnd = 0;  // in hostPath_
        bool exactBytes = false;  // the working directory's: its bytes as the host has them
    };

    std::string path_;      // the last full path, as far as its directories were found
    std::string hostPath_;  // the host path of its deepest directory found
    std::vector<Directory> directories_;
    std::string workingDirectory_;        // the host path of the working directory last known
    std::size_t workingDirectories_ = 0;  // how many directories it has
};

}  // namespace korvade::host
