#pragma once

// The host's programs that the tests of the real binary run it under: strace, a mount
// namespace of its own, and another account's ids. Where this machine cannot give one,
// the reason says what is missing or what failed when it was tried, for the test's skip.

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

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

// Why an account cannot run a program, or the empty text when it can: the first
// directory above it that the account may not search, or the program itself, with the
// host's reason and the owner and mode that gave it.
inline std::string whyCannotRun(const std::filesystem::path& program, uid_t user, gid_t group) {
    namespace fs = std::filesystem;
    // The child takes the account's ids and names the first path it is refused, as
    // "path|what it may not do|the host's reason", so that the kernel judges, not a copy of
    // its rules.
    const ChildOutput refused = runInChildReadingOutput([&] {
        const auto refuse = [](const fs::path& path, const char* what) {
            const std::string text = path.string() + "|" + what + "|" + std::strerror(errno);
            return ::write(STDOUT_FILENO, text.data(), text.size()) < 0 ? 2 : 1;
        };
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) {
            return refuse("", "take the ids of");
        }
        fs::path directory = program.root_path();
        for (const fs::path& component : program.parent_path().relative_path()) {
            directory /= component;
            if (::access(directory.c_str(), X_OK) != 0) return refuse(directory, "search");
        }
        if (::access(program.c_str(), R_OK | X_OK) != 0) return refuse(program, "read and run");
        return 0;
    });
    if (refused.status == 0) return {};
    const std::string who = "uid " + std::to_string(user);
    const std::size_t first = refused.output.find('|');
    const std::size_t second = refused.output.find('|', first + 1);
    if (second == std::string::npos) return "the check as " + who + " failed";
    const std::string path = refused.output.substr(0, first);
    if (path.empty())
        return "cannot take the ids of " + who + ": " + refused.output.substr(second + 1);
    std::string reason =
        who + " may not " + refused.output.substr(first + 1, second - first - 1) + " " + path;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        reason += " (owned by uid " + std::to_string(status.st_uid) + ", gid " +
                  std::to_string(status.st_gid) + ", mode " + mode + ")";
    }
    return reason + ": " + refused.output.substr(second + 1) + ", so it cannot run " +
           program.string();
}

// A program run under another account's ids, by setpriv, from a copy that the account
// can reach: the tree it was built in may lie where only its owner may go (a clone in
// /root, mode 0700), and root's own right to pass there must not be what lets the run
// start. Where the account still cannot run the copy, unrunnable says why, for the
// test's failure; where this machine cannot switch accounts, unavailable says why, for
// its skip.
struct AccountRun {
    std::vector<std::string> wrapper;
    std::string program;
    std::string unavailable;
    std::string unrunnable;
};

// The copy goes into directory/bin, which the account must be able to reach: a test's
// scratch directory opened to every account.
inline AccountRun asAccount(uid_t user, gid_t group, const std::filesystem::path& program,
                            const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    AccountRun run;
    if (run.unavailable = notRoot(); !run.unavailable.empty()) return run;
    const std::string setpriv = installed("setpriv");
    if (setpriv.empty()) {
        run.unavailable = "setpriv is not installed";
        return run;
    }
    const fs::path copy = directory / "bin" / program.filename();
    std::error_code failed;
    fs::create_directories(copy.parent_path(), failed);
    if (!failed) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, failed);
    if (failed) {
        run.unrunnable =
            "cannot copy " + program.string() + " to " + copy.string() + ": " + failed.message();
        return run;
    }
    const fs::perms everyone = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    fs::permissions(copy.parent_path(), everyone);
    fs::permissions(copy, everyone);
    run.unrunnable = whyCannotRun(copy, user, group);
    run.wrapper = {setpriv, "--reuid=" + std::to_string(user), "--regid=" + std::to_string(group),
                   "--clear-groups", "--"};
    run.program = copy.string();
    return run;
}

inline std::vector<std::string> joined(std::vector<std::string> first,
                                       const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace korvade::testing
