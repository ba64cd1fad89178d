#pragma once

// A directory of its own for each test that works on the real disk, and the file helpers
// those tests share.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Leaves a socket file at the path, as a program that once listened there would; the
// host's reason when it cannot, else the empty text. The socket is bound through a
// descriptor of its directory, since a socket's path must fit the 108 bytes of
// sun_path, which a test's directory below a long TMPDIR may pass on its own.
inline std::string makeSocketFile(const std::filesystem::path& path) {
    const int directory = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return "open " + path.parent_path().string() + ": " + std::strerror(errno);
    const std::string shortPath =
        "/proc/self/fd/" + std::to_string(directory) + "/" + path.filename().string();
    std::string failure;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0) {
        failure = std::string("socket: ") + std::strerror(errno);
    } else if (shortPath.size() >= sizeof address.sun_path) {
        failure = "the socket's path " + shortPath + " is too long";
    } else {
        shortPath.copy(address.sun_path, shortPath.size());
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            failure = "bind " + path.string() + ": " + std::strerror(errno);
        }
    }
    if (listener >= 0) ::close(listener);
    ::close(directory);
    return failure;
}

}  // namespace korvade::testing
