#pragma once

// The host's programs that the tests of the real binary run it under: strace, and a mount
// namespace of its own.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvade::testing {

// The full path of a program on PATH, or the empty text when it is not installed.
inline std::string installed(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(':'), rest.size());
        const std::filesystem::path candidate =
            std::filesystem::path(rest.substr(0, end)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {};
}

// strace with its arguments, writing its trace to a file, or nothing without strace.
inline std::vector<std::string> straced(const std::filesystem::path& trace,
                                        std::vector<std::string> arguments) {
    const std::string strace = installed("strace");
    if (strace.empty()) return {};
    std::vector<std::string> wrapper = {strace, "-qq", "-o", trace.string()};
    wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
    return wrapper;
}

// A wrapper that runs the rest of the command in a mount namespace of its own after the
// shell commands given, or nothing where the test may not make one (not root, no
// unshare, namespaces refused).
inline std::vector<std::string> inPrivateMounts(const std::string& commands) {
    const std::string unshare = installed("unshare");
    if (geteuid() != 0 || unshare.empty() ||
        std::system((unshare + " -m true 2>/dev/null").c_str()) != 0) {
        return {};
    }
    return {
        unshare, "-m", "--propagation", "private", "/bin/sh", "-c", commands + " && exec \"$@\"",
        "sh"};
}

inline std::vector<std::string> joined(std::vector<std::string> first,
                                       const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace korvade::testing
