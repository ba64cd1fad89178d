#pragma once

// Child processes for the tests: a function run in a forked child, and a program run in
// a directory of its own, without a controlling terminal, with a time limit; where it
// matters the child is traced to its exit to see which files it still holds open, and
// its peak memory is taken from wait4.

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvade::testing {

// The outcome of a forked child: its exit status, or minus the signal that ended it.
inline int runInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(body());
    int status = 0;
    if (child == -1 || ::waitpid(child, &status, 0) != child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A forked child whose standard output is a pipe: its outcome as runInChild gives it,
// and every byte it wrote there.
struct ChildOutput {
    int status = -1000;
    std::string output;
};
inline ChildOutput runInChildReadingOutput(const std::function<int()>& body) {
    ChildOutput result;
    int output[2];
    if (::pipe(output) != 0) return result;
    result.status = runInChild([&] {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        return body();
    });
    ::close(output[1]);
    char block[256];
    for (ssize_t got = 0; (got = ::read(output[0], block, sizeof block)) > 0;) {
        result.output.append(block, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    return result;
}

// Where a program's standard output goes.
enum class Output : std::uint8_t {
    file,             // a regular file
    pipe,             // a pipe the test reads after the run
    closed,           // descriptor 1 closed
    readerGone,       // a pipe whose read end is closed before the run
    fullThenDrained,  // a full pipe, read empty a while after the start
    fullThenGone,     // a full pipe whose read end is closed a while after the start
    terminal,         // input and output on a pseudo-terminal the test reads after the run
    // A regular file, as terminal is a pseudo-terminal: standard input on it, and it is
    // the controlling terminal too, as a caller's line is a door's. What reached it is
    // RunResult::terminal.
    fileUnderTerminal,
};

// Where a program's standard error goes.
enum class ErrorOutput : std::uint8_t {
    file,        // a regular file, read after the run
    full,        // /dev/full: every write fails with ENOSPC
    readerGone,  // a pipe whose read end is closed: every write fails with EPIPE
    closed,      // descriptor 2 closed
};

struct RunOptions {
    std::vector<std::string> arguments;
    // The environment is the test's own without its KORVADE_ variables (in any case),
    // and then these entries ("NAME=value").
    std::vector<std::string> variables;
    std::vector<std::string> wrapper;  // a program with its arguments that runs the program
    Output output = Output::file;
    ErrorOutput errors = ErrorOutput::file;
    // Where the files of standard output and standard error go; empty: the directory
    // above the working directory.
    std::filesystem::path outputDirectory;
    std::optional<rlim_t> fileSizeLimit;
    std::optional<rlim_t> openFilesLimit;
    bool removeDirectory = false;  // the working directory is removed before the start
    // The working directory is the root of the test drive T:, unless the variables map
    // drives of their own: the DOS paths of the run's files then count their bytes from
    // there, not from wherever the temporary directory lies.
    bool ownDrive = false;
    bool traceToExit = false;  // list the descriptors still open at the exit
    std::chrono::seconds timeLimit{120};
    int startGun = -1;      // read end of a pipe: the child waits for it to close
    int startGunHeld = -1;  // its write end, which the child must not hold itself

    std::optional<rlim_t> memoryLimit;   // of the address space
    winsize terminalSize{80, 25, 0, 0};  // for Output::terminal and fileUnderTerminal
};

// Options for a run whose working directory is its own drive, the rest as given after.
inline RunOptions onOwnDrive() {
    RunOptions options;
    options.ownDrive = true;
    return options;
}

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal or the time limit
    int signal = 0;
    bool timedOut = false;
    std::string output;
    std::string errors;
    std::string terminal;         // Output::fileUnderTerminal: every byte that reached the terminal
    long peakRssKb = 0;           // from wait4; counts what the child had before its exec too
    long peakAtExitKb = 0;        // VmHWM of the program's own image, when traced to its exit
    std::vector<int> openAtExit;  // descriptors from 3 up still open as the child exited
    bool sawExit = false;         // the traced child was stopped at its exit
};

// A program started and not yet finished.
struct Child {
    pid_t pid = -1;
    int outputFd = -1;
    std::filesystem::path outputPath;
    std::filesystem::path errorPath;
};

// Starts a program in a working directory; the tag names its output files, so that runs
// side by side keep theirs apart.
Child startProgram(const std::string& program, const std::filesystem::path& directory,
                   const RunOptions& options, const std::string& tag);
// Waits for the program to end, within the time limit, and gathers what it left. Past the
// limit its whole process group is killed, a wrapper's children with it.
RunResult finishProgram(Child& child, const RunOptions& options);
RunResult runProgram(const std::string& program, const std::filesystem::path& directory,
                     const RunOptions& options);

// The peak memory of the program itself: a fork of the test lends the child the test's
// pages until the exec, which wait4's figure includes.
long programPeakKb(const RunResult& result);

}  // namespace korvade::testing
