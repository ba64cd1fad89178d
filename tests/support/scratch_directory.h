#pragma once

// A directory of its own for each test that works on the real disk, and the two file
// helpers those tests share.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace korvade::testing {

// Removes a tree whatever permissions a test left on it; what cannot be removed stays.
inline void removeTree(const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const auto openUp = [&](const fs::path& path) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    };
    if (fs::is_symlink(top, ignored)) {
        fs::remove(top, ignored);
        return;
    }
    openUp(top);
    // A directory is opened up before the walk goes into it; links are not followed.
    for (auto entry = fs::recursive_directory_iterator(top, ignored);
         entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
        if (!entry->is_symlink(ignored)) openUp(entry->path());
    }
    fs::remove_all(top, ignored);
}

// A new directory made from a pattern that ends in six X's, removed with all it holds
// when it goes. The pattern is the test's to choose: some need a short path, or one that
// DOS keeps as it is.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(std::string pattern) {
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        path_ = pattern;
    }
    // A pattern for a directory in the system's temporary directory whose name begins
    // with the stem.
    static std::string inTemporaryDirectory(std::string_view stem) {
        return (std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
    }
    ~ScratchDirectory() { removeTree(path_); }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The bytes of a file; nothing when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a file, making the directories above it first.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvade::testing
