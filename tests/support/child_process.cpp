/*
 * Runs a program as a child process with the output, environment and limits that RunOptions asks
 * for, and collects how it ended and what it wrote. startProgram() prepares the descriptors, forks
 * and executes; the Child it returns carries the process id, the output paths and the parent's end
 * of the pipe or pseudo-terminal. finishProgram() polls that child until it ends, then reads its
 * output and closes the descriptor. Both need the same options, since the second decides from them
 * where the output is to be found.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

#include "support/dos_text.h"
#include "support/scratch_directory.h"

extern char** environ;

namespace korvade::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fills a pipe until it takes no more.
void fillPipe(int writeEnd) {
    const int flags = fcntl(writeEnd, F_GETFL);
    fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, '#');
    // A pipe write of up to PIPE_BUF bytes, 4096 on Linux, is all or nothing, so the loop ends
    // when a whole chunk no longer fits.
    while (write(writeEnd, chunk.data(), chunk.size()) > 0) {
    }
    // O_NONBLOCK belongs to the open pipe end, which the child will share. Left set, it would make
    // the program's writes fail at once instead of blocking on the full pipe.
    fcntl(writeEnd, F_SETFL, flags);
}

std::string drain(int readEnd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(readEnd, buffer, sizeof buffer);
        // A pipe gives 0 once its last writer has closed; a pseudo-terminal's master fails with
        // EIO instead. Both mean the end here.
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Whether an environment entry's name begins with KORVADE_, letters in any case.
bool hasOwnPrefix(std::string_view entry) {
    constexpr std::string_view prefix = "KORVADE_";
    if (entry.size() < prefix.size()) return false;
    for (std::size_t at = 0; at < prefix.size(); ++at) {
        // Only the entry's letter is raised, as the prefix is in capitals already: "korvade_x=1"
        // matches too.
        if (std::toupper(static_cast<unsigned char>(entry[at])) != prefix[at]) return false;
    }
    return true;
}

// The returned pointers lead into storage, which must stay alive and unchanged until the exec.
std::vector<char*> environmentFor(const RunOptions& options, const std::filesystem::path& directory,
                                  std::vector<std::string>& storage) {
    storage.clear();
    std::string asan = "ASAN_OPTIONS=quarantine_size_mb=16";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The drives are the test's to map, and the other KORVADE_ variables, in any
        // case, belong to the scripts that run the tests, not to the program, which would
        // warn of them.
        if (hasOwnPrefix(text)) continue;
        if (text.starts_with("ASAN_OPTIONS=")) {
            // Held back rather than stored, because more may be added below and the child should
            // get one such entry: "ASAN_OPTIONS=a=1" becomes
            // "ASAN_OPTIONS=a=1:quarantine_size_mb=16".
            asan = std::string(text) + ":quarantine_size_mb=16";
            continue;
        }
        storage.emplace_back(text);
    }
    // The leak checker stops the world with ptrace, which a traced child cannot (a
    // wrapper such as strace traces it too).
    if (options.traceToExit || !options.wrapper.empty()) asan += ":detect_leaks=0";
    storage.push_back(asan);
    storage.insert(storage.end(), options.variables.begin(), options.variables.end());
    // One KORVADE_DRIVE_ variable from the test is enough to leave out the default drive on the
    // run's directory.
    const bool mapsDrives =
        std::any_of(options.variables.begin(), options.variables.end(),
                    [](const std::string& entry) { return entry.starts_with("KORVADE_DRIVE_"); });
    if (options.ownDrive && !mapsDrives) storage.push_back(TestDrive{directory}.variable());
    std::vector<char*> pointers;
    // Taken only after the last push_back, since a growing vector moves its strings and would
    // leave earlier pointers dangling.
    for (std::string& entry : storage) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// The argument and environment strings are built before the fork, so the child's side has only
// system calls left to make. The tag keeps the output files of runs that share a directory apart.
Child startProgram(const std::string& program, const fs::path& directory, const RunOptions& options,
                   const std::string& tag) {
    Child child;
    // By default the files lie beside the run's directory, not in it: rmdir, used for
    // removeDirectory, needs it empty.
    const fs::path outputs =
        options.outputDirectory.empty() ? directory.parent_path() : options.outputDirectory;
    child.outputPath = outputs / ("out-" + tag);
    child.errorPath = outputs / ("err-" + tag);
    int pipeEnds[2] = {-1, -1};
    const bool underTerminal =
        options.output == Output::terminal || options.output == Output::fileUnderTerminal;
    const bool toFile =
        options.output == Output::file || options.output == Output::fileUnderTerminal;
    // Also true for Output::terminal, where pipeEnds holds the pseudo-terminal's two sides.
    const bool viaPipe = !toFile && options.output != Output::closed;
    if (viaPipe && !underTerminal && pipe2(pipeEnds, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    if (options.output == Output::readerGone) {
        close(pipeEnds[0]);
        pipeEnds[0] = -1;
    }
    if (options.output == Output::fullThenDrained || options.output == Output::fullThenGone) {
        fillPipe(pipeEnds[1]);
    }
    if (underTerminal) {
        winsize size = options.terminalSize;
        if (openpty(&pipeEnds[0], &pipeEnds[1], nullptr, nullptr, &size) != 0)
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
    }
    std::vector<std::string> argumentStorage = options.wrapper;
    argumentStorage.push_back(program);
    argumentStorage.insert(argumentStorage.end(), options.arguments.begin(),
                           options.arguments.end());
    std::vector<char*> arguments;
    for (std::string& argument : argumentStorage) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    std::vector<std::string> environmentStorage;
    std::vector<char*> environment = environmentFor(options, directory, environmentStorage);

    child.pid = fork();
    if (child.pid == 0) {
        // The new session makes the child's process id its group id as well, which lets
        // finishProgram() kill the whole group. It also leaves the child without a controlling
        // terminal, as TIOCSCTTY requires.
        setsid();
        // The program must set up its own signals; none of the test's are inherited.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (options.startGun >= 0) {
            // The read below ends only when every copy of the writing end is closed, the child's
            // own included.
            close(options.startGunHeld);
            char ignored = 0;
            while (read(options.startGun, &ignored, 1) > 0) {
            }
        }
        if (options.output == Output::fileUnderTerminal) ioctl(pipeEnds[1], TIOCSCTTY, 0);
        const int input = open("/dev/null", O_RDONLY);
        dup2(underTerminal ? pipeEnds[1] : input, 0);
        if (viaPipe) {
            dup2(pipeEnds[1], 1);
        } else if (toFile) {
            const int out = open(child.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
        }
        // Opened before the chdir, so a relative path still counts from the test's directory. The
        // file is made even when descriptor 2 is replaced below, so there is one to read
        // afterwards.
        const int err = open(child.errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (options.errors == ErrorOutput::full) dup2(open("/dev/full", O_WRONLY), 2);
        if (options.errors == ErrorOutput::readerGone) {
            int ends[2];
            if (pipe(ends) == 0) {
                close(ends[0]);
                dup2(ends[1], 2);
            }
        }
        // Closed only after the opens above, which would otherwise be given the freed numbers 1
        // and 2.
        if (options.errors == ErrorOutput::closed) close(2);
        if (options.output == Output::closed) close(1);
        // Drops the child's copy of the reading end too; while it stayed open, the program would
        // never find its reader gone.
        close_range(3, ~0U, 0);
        if (chdir(directory.c_str()) != 0) _exit(126);
        if (options.removeDirectory && rmdir(directory.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit) {
            // Soft and hard limit are equal, so an unprivileged program cannot raise it again.
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.memoryLimit) {
            const rlimit limit{*options.memoryLimit, *options.memoryLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.openFilesLimit) {
            const rlimit limit{*options.openFilesLimit, *options.openFilesLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // The exec then stops the child until finishProgram() continues it. ptrace obeys only the
        // tracing thread, so a traced run must be started and finished on the same one.
        if (options.traceToExit) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // execve searches no PATH, and a relative name counts from the directory entered above.
        // Status 127 means the exec failed, 126 a failed step before it.
        execve(arguments[0], arguments.data(), environment.data());
        _exit(127);
    }
    // With this copy left open, drain() would wait forever for the end of the output.
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    child.outputFd = pipeEnds[0];
    return child;
}

namespace {

std::vector<int> descriptorsOf(pid_t pid) {
    std::vector<int> open;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd >= 3) open.push_back(fd);
    }
    return open;
}

long peakOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "VmHWM:    5120 kB" atol skips the blanks and stops at the unit, giving 5120.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

}  // namespace

// The peak from wait4 can include the forked copy of the test process from before the exec, while
// VmHWM covers the program's own memory only. It is known just for traced runs, hence the
// fallback.
long programPeakKb(const RunResult& result) {
    return result.peakAtExitKb > 0 ? result.peakAtExitKb : result.peakRssKb;
}

RunResult finishProgram(Child& child, const RunOptions& options) {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    // A second's delay gives the program time to run into the full pipe before its reader acts.
    const auto pipeAction = std::chrono::steady_clock::now() + 1s;
    bool pipeActed = false;
    std::string drained;
    std::thread drainer;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t got = wait4(child.pid, &status, WNOHANG | __WALL, &usage);
        if (got == child.pid) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                result.peakRssKb = usage.ru_maxrss;
                if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
                break;
            }
            if (WIFSTOPPED(status)) {
                const int stop = WSTOPSIG(status);
                // For a ptrace event the bits above the usual 16 hold the event's number. At this
                // stop the memory and descriptors still exist, so both are read before the child
                // goes on.
                if (stop == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
                    result.openAtExit = descriptorsOf(child.pid);
                    result.peakAtExitKb = peakOf(child.pid);
                    result.sawExit = true;
                    ptrace(PTRACE_CONT, child.pid, nullptr, nullptr);
                } else if (stop == SIGTRAP) {
                    // The stop after exec: from here on, stop once more at the exit.
                    ptrace(PTRACE_SETOPTIONS, child.pid, nullptr,
                           PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
                    ptrace(PTRACE_CONT, child.pid, nullptr, nullptr);
                } else {
                    // The signal is passed on as the last argument; a null there would swallow it,
                    // and the program would never see it.
                    ptrace(PTRACE_CONT, child.pid, nullptr,
                           reinterpret_cast<void*>(static_cast<long>(stop)));
                }
            }
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!pipeActed && now >= pipeAction && child.outputFd >= 0) {
            pipeActed = true;
            if (options.output == Output::fullThenGone) {
                close(child.outputFd);
                child.outputFd = -1;
            } else if (options.output == Output::fullThenDrained) {
                // drain() blocks until the writer is gone, while this loop must go on watching the
                // child and the deadline. The string may be read only after the join, and it
                // begins with the filler from fillPipe().
                drainer = std::thread([fd = child.outputFd, &drained] { drained = drain(fd); });
            }
        }
        if (now >= deadline) {
            // The whole process group that setsid made: a wrapper such as strace dies
            // without taking its tracee along, which would run on after the test.
            if (kill(-child.pid, SIGKILL) != 0) kill(child.pid, SIGKILL);
            // The loop goes on until wait4 reports the killed child, so that no zombie is left.
            result.timedOut = true;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (drainer.joinable()) {
        drainer.join();
        result.output = drained;
    }
    if (options.output == Output::file || options.output == Output::fileUnderTerminal)
        result.output = readFile(child.outputPath);
    // A pseudo-terminal keeps what the run wrote after its end, until it is read.
    if ((options.output == Output::pipe || options.output == Output::terminal) &&
        child.outputFd >= 0)
        result.output = drain(child.outputFd);
    if (options.output == Output::fileUnderTerminal && child.outputFd >= 0)
        result.terminal = drain(child.outputFd);
    if (child.outputFd >= 0) close(child.outputFd);
    result.errors = readFile(child.errorPath);
    // A run killed at its deadline need not have passed the exit stop.
    if (options.traceToExit && !result.timedOut) {
        EXPECT_TRUE(result.sawExit) << "the traced child was not seen at its exit";
    }
    return result;
}

RunResult runProgram(const std::string& program, const fs::path& directory,
                     const RunOptions& options) {
    // The fixed tag means that a later run with the same output directory overwrites these files;
    // runs side by side need startProgram() with tags of their own.
    Child child = startProgram(program, directory, options, "single");
    return finishProgram(child, options);
}

}  // namespace korvade::testing
