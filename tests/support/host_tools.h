#pragma once

// The host's programs that the tests of the real binary run it under: strace, and a mount
// namespace of its own. Where this machine cannot give one, the reason says what is
// missing or what failed when it was tried, for the test's skip.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// What a shell command wrote on both its streams, and whether it succeeded.
struct Probe {
    bool succeeded = false;
    std::string output;  // its last line end dropped
};

inline Probe probe(const std::string& command) {
    Probe result;
    if (FILE* stream = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, stream)) > 0;) {
            result.output.append(buffer, got);
        }
        result.succeeded = pclose(stream) == 0;
    }
    if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result;
}

// A command to run the program under, or why this machine cannot give it.
struct Wrapper {
    std::vector<std::string> command;
    std::string unavailable;
};

inline std::string notRoot() {
    return geteuid() == 0 ? "" : "needs root, and this runs as uid " + std::to_string(geteuid());
}

// strace with its arguments, writing its trace to a file.
inline Wrapper straced(const std::filesystem::path& trace, std::vector<std::string> arguments) {
    const std::string strace = installed("strace");
    if (strace.empty()) return {{}, "strace is not installed"};
    // A container may refuse ptrace although strace is there.
    const std::string traceNothing = strace + " -qq -o /dev/null true";
    const Probe tried = probe(traceNothing);
    if (!tried.succeeded) return {{}, traceNothing + " failed: " + tried.output};
    std::vector<std::string> wrapper = {strace, "-qq", "-o", trace.string()};
    wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
    return {wrapper, ""};
}

// A wrapper that runs the rest of the command in a mount namespace of its own after the
// shell commands given. Being root is not enough: in a chroot whose root is no mount
// point, unshare cannot make the mounts private, so that is tried first.
inline Wrapper inPrivateMounts(const std::string& commands) {
    if (const std::string reason = notRoot(); !reason.empty()) return {{}, reason};
    const std::string unshare = installed("unshare");
    if (unshare.empty()) return {{}, "unshare is not installed"};
    const std::string namespaceOfItsOwn = unshare + " -m --propagation private";
    const Probe tried = probe(namespaceOfItsOwn + " true");
    if (!tried.succeeded) return {{}, namespaceOfItsOwn + " true failed: " + tried.output};
    return {{unshare, "-m", "--propagation", "private", "/bin/sh", "-c",
             commands + " && exec \"$@\"", "sh"},
            ""};
}

inline std::vector<std::string> joined(std::vector<std::string> first,
                                       const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace korvade::testing
