// The built binary against real faults, concurrent runs and bad input at scale. Each run
// is a child process in a temporary board directory, started, timed and watched by the
// shared harness of tests/support.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_file.h"
#include "support/child_process.h"
#include "support/door_model.h"
#include "support/dos_text.h"
#include "support/scratch_directory.h"
#include "support/sign_on_box.h"

namespace {

namespace fs = std::filesystem;
namespace model = korvade::model;
using korvade::testing::Child;
using korvade::testing::crlfLines;
using korvade::testing::finishProgram;
using korvade::testing::Output;
using korvade::testing::programPeakKb;
using korvade::testing::readFile;
using korvade::testing::RunOptions;
using korvade::testing::runProgram;
using korvade::testing::RunResult;
using korvade::testing::startProgram;
using korvade::testing::writeFile;
using namespace std::chrono_literals;

constexpr const char* callerName = "BOARD\\CALLINFO.BBS";
constexpr const char* doorName = "DOORS\\DORINFO1.DEF";

#ifdef KORVADE_SANITIZED
// The sanitizers' shadow memory and quarantine come on top of the program's own.
constexpr long rssLimitKb = 320 * 1024;
#else
constexpr long rssLimitKb = 16 * 1024;
#endif

std::vector<std::string> boardSettings(std::string bbsName = "Varnelhollow BBS",
                                       std::string node = "1") {
    return {std::move(bbsName), "JO", "SYSOP", "BOARD\\", "DOORS\\", std::move(node)};
}

std::string typicalCaller() {
    return korvade::testing::CallerFile(35, [](int k) { return "field " + std::to_string(k); })
        .name("JOHN SMITH")
        .set(2, "x")
        .set(3, "PASSWORD")
        .set(4, "555-1212")
        .set(5, "SPRINGFIELD")
        .graphics("COLOR")
        .dataBits("8")
        .connection("ONLINE")
        .port("2")
        .speed("19200")
        .bytes();
}

// The door file the rules give for a settings file and a caller file.
std::string expectedDoor(const std::string& settings, const std::string& caller) {
    const model::SettingsModel read = model::readSettings(settings);
    return model::doorFile(model::doorLines(read.fields, model::readCaller(caller)));
}

std::string consoleUpTo(int stage, unsigned error = 0, std::string_view failedName = {}) {
    std::string out = korvade::testing::signOnBytes();
    if (stage >= 1) out += model::namedLine("reading ", callerName);
    if (stage >= 2) out += model::namedLine("creating ", doorName);
    if (error != 0) out += model::errorLine(error, failedName) + "\r\n";
    return out;
}

// The full path of a program on PATH, or the empty text when it is not installed.
std::string installed(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(':'), rest.size());
        const fs::path candidate = fs::path(rest.substr(0, end)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {};
}

// strace with its arguments, writing its trace to a file, or nothing without strace.
std::vector<std::string> straced(const fs::path& trace, std::vector<std::string> arguments) {
    const std::string strace = installed("strace");
    if (strace.empty()) return {};
    std::vector<std::string> wrapper = {strace, "-qq", "-o", trace.string()};
    wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
    return wrapper;
}

// A wrapper that runs the rest of the command in a mount namespace of its own after the
// shell commands given, or nothing where the test may not make one (not root, no
// unshare, namespaces refused).
std::vector<std::string> inPrivateMounts(const std::string& commands) {
    const std::string unshare = installed("unshare");
    if (geteuid() != 0 || unshare.empty() ||
        std::system((unshare + " -m true 2>/dev/null").c_str()) != 0) {
        return {};
    }
    return {
        unshare, "-m", "--propagation", "private", "/bin/sh", "-c", commands + " && exec \"$@\"",
        "sh"};
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The first child of a process: the program that a wrapper runs.
pid_t firstChildOf(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// Standard error is empty after a good run; after a failure it holds exactly one line,
// the cause line of the failure that gave the exit status.
void expectCauseLineOnFailureOnly(const RunResult& result) {
    if (result.status == 0) {
        EXPECT_EQ(result.errors, "") << "a good run wrote to standard error";
        return;
    }
    const std::string head = "korvade: error " + std::to_string(result.status) + " on ";
    EXPECT_TRUE(result.errors.starts_with(head)) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_TRUE(result.errors.ends_with("\n")) << result.errors;
}

// A board directory of its own under a short name: the host's bytes of the working
// directory are part of every relative full path, and the 129-byte limit counts them.
class BoardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A feeder whose reader is gone must see EPIPE, not die of it.
        signal(SIGPIPE, SIG_IGN);
    }
    void SetUp() override {
        fs::create_directories(board_ / "BOARD");
        fs::create_directories(board_ / "DOORS");
    }

    void writeBoard(const std::vector<std::string>& settings, std::string_view caller) {
        settingsBytes_ = crlfLines(settings);
        callerBytes_ = std::string(caller);
        writeFile(board_ / "KORVADE.CFG", settingsBytes_);
        writeFile(board_ / "BOARD" / "CALLINFO.BBS", caller);
    }
    // A door file that the run creates gets a lower-case host name.
    fs::path doorPath() const { return board_ / "DOORS" / "dorinfo1.def"; }
    std::string door() const { return expectedDoor(settingsBytes_, callerBytes_); }

    RunResult run(RunOptions options = {}) {
        RunResult result = runProgram(KORVADE_BINARY, board_, options);
        EXPECT_FALSE(result.timedOut) << "the run did not end";
        EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
        expectCauseLineOnFailureOnly(result);
        return result;
    }

    const korvade::testing::ScratchDirectory scratch_{"/tmp/kfXXXXXX"};
    const fs::path top_ = scratch_.path();
    const fs::path board_ = top_ / "run";
    std::string settingsBytes_;
    std::string callerBytes_;
};

// --- Real faults --------------------------------------------------------------------

struct DiskFullCase {
    const char* name;
    std::size_t recordBytes;  // the door file's length
    rlim_t limit;             // the file-size limit of the run
};

// The disk fills while the door file is written: the part that fitted stays, and the
// run fails with 61 on the door file. Standard output is a pipe, which the limit spares.
TEST_F(BoardTest, DiskFillingUpKeepsThePartThatFittedAndGives61) {
    const DiskFullCase cases[] = {
        {"last block goes out at the close", 700, 600},
        {"first full block is short", 1500, 300},
        {"limit at a block boundary", 1100, 1024},
    };
    for (const DiskFullCase& item : cases) {
        SCOPED_TRACE(item.name);
        // The door lines are 24 bytes of line ends plus the fixed lines; the board name
        // pads the file to the length wanted.
        writeBoard(boardSettings("B"), typicalCaller());
        const std::size_t rest = door().size() - 1;
        writeBoard(boardSettings(std::string(item.recordBytes - rest, 'B')), typicalCaller());
        ASSERT_EQ(door().size(), item.recordBytes);
        fs::remove(doorPath());

        RunOptions options;
        options.output = Output::pipe;
        options.fileSizeLimit = item.limit;
        options.traceToExit = true;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 61);
        EXPECT_EQ(result.output, consoleUpTo(2, 61, doorName));
        EXPECT_EQ(readFile(doorPath()), door().substr(0, item.limit));
        EXPECT_EQ(result.openAtExit, std::vector<int>{});
    }
}

// A read-only door file is refused with 75 and left exactly as it was, also for root,
// whom the host's own permission bits would not stop.
TEST_F(BoardTest, ReadOnlyDoorFileGives75AndStaysUntouched) {
    writeBoard(boardSettings(), typicalCaller());
    writeFile(doorPath(), "old door\r\n");
    fs::permissions(doorPath(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct stat before {};
    ASSERT_EQ(stat(doorPath().c_str(), &before), 0);
    std::this_thread::sleep_for(20ms);

    const RunResult result = run();
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.output, consoleUpTo(2, 75, doorName));
    struct stat after {};
    ASSERT_EQ(stat(doorPath().c_str(), &after), 0);
    EXPECT_EQ(readFile(doorPath()), "old door\r\n");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
}

// With no descriptor left, the listing of the first directory on the path fails: that is
// "no handle left", which is 53 for a file opened for reading, never a missing path.
TEST_F(BoardTest, NoDescriptorLeftGives53) {
#ifdef KORVADE_SANITIZED
    GTEST_SKIP() << "the sanitized build loads shared libraries, which need descriptors too";
#endif
    writeBoard(boardSettings(), typicalCaller());
    RunOptions options;
    options.openFilesLimit = 3;  // standard input, output and error
    const RunResult result = run(options);
    EXPECT_EQ(result.status, 53);
    EXPECT_EQ(result.output,
              korvade::testing::signOnBytes() + model::errorLine(53, "KORVADE.CFG") + "\r\n");
    EXPECT_EQ(result.errors, "korvade: error 53 on KORVADE.CFG: cannot list " + board_.string() +
                                 ": Too many open files\n");
    EXPECT_FALSE(fs::exists(doorPath()));
}

struct MissingCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> settings;
    bool withSettings;
    bool withCaller;
    unsigned error;
    int stage;  // console lines shown before the error line
    std::string failedName;
    std::string callerShown = callerName;
};

// Missing directories give 76, missing files 53, a short settings file 62; each is
// reported once under the name in hand, and nothing is created.
TEST_F(BoardTest, MissingFilesAndDirectoriesAreReportedWithTheirNumbers) {
    std::vector<std::string> noDoorDir = boardSettings();
    noDoorDir[4] = "NODOORS\\";
    std::vector<std::string> noCallerDir = boardSettings();
    noCallerDir[3] = "NOBOARD\\";
    std::vector<std::string> fiveLines = boardSettings();
    fiveLines.pop_back();
    const MissingCase cases[] = {
        {"door directory missing", {}, noDoorDir, true, true, 76, 2, "NODOORS\\DORINFO1.DEF"},
        {"caller directory missing",
         {},
         noCallerDir,
         true,
         true,
         76,
         1,
         "NOBOARD\\CALLINFO.BBS",
         "NOBOARD\\CALLINFO.BBS"},
        {"settings directory missing",
         {"nodir\\k.cfg"},
         boardSettings(),
         true,
         true,
         76,
         0,
         "NODIR\\K.CFG"},
        {"caller file missing", {}, boardSettings(), true, false, 53, 1, callerName},
        {"settings file missing", {}, boardSettings(), false, true, 53, 0, "KORVADE.CFG"},
        {"five-line settings file", {}, fiveLines, true, true, 62, 0, "KORVADE.CFG"},
    };
    for (const MissingCase& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(board_);
        fs::create_directories(board_ / "BOARD");
        fs::create_directories(board_ / "DOORS");
        writeBoard(item.settings, typicalCaller());
        if (!item.withSettings) fs::remove(board_ / "KORVADE.CFG");
        if (!item.withCaller) fs::remove(board_ / "BOARD" / "CALLINFO.BBS");

        RunOptions options;
        options.arguments = item.arguments;
        options.traceToExit = true;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, static_cast<int>(item.error));
        std::string expected = korvade::testing::signOnBytes();
        if (item.stage >= 1) expected += model::namedLine("reading ", item.callerShown);
        if (item.stage >= 2) expected += model::namedLine("creating ", item.failedName);
        expected += model::errorLine(item.error, item.failedName) + "\r\n";
        EXPECT_EQ(result.output, expected);
        EXPECT_FALSE(fs::exists(doorPath()));
        EXPECT_FALSE(fs::exists(board_ / "NODOORS"));
        EXPECT_EQ(result.openAtExit, std::vector<int>{});
    }
    // The example of the missing default settings file: a line of 39 characters.
    EXPECT_EQ(model::errorLine(53, "KORVADE.CFG").size(), 39U);
}

// A settings-file name that is not a file: a directory is refused like a file without
// access (75); the null device is a device the file system knows by name, which gives no
// byte, so the first read is past the end (62).
TEST_F(BoardTest, SettingsNameThatIsADirectoryOrTheNullDevice) {
    writeBoard(boardSettings(), typicalCaller());
    struct Case {
        const char* name;
        std::string argument;
        unsigned error;
        std::string shownName;
    };
    const Case cases[] = {
        {"a directory", "board", 75, "BOARD"},
        {"the null device", "/dev/null", 62, "/DEV/NULL"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RunOptions options;
        options.arguments = {item.argument};
        const RunResult result = run(options);
        EXPECT_EQ(result.status, static_cast<int>(item.error));
        EXPECT_EQ(result.output, korvade::testing::signOnBytes() +
                                     model::errorLine(item.error, item.shownName) + "\r\n");
        EXPECT_FALSE(fs::exists(doorPath()));
    }
}

// Console output that cannot be written does not stop the conversion: the door file is
// written whole and the run ends with 0. With standard output closed, the descriptor 1
// that the files then get must never take console bytes.
TEST_F(BoardTest, BrokenStandardOutputDoesNotStopTheConversion) {
    struct Case {
        const char* name;
        Output output;
    };
    const Case cases[] = {
        {"standard output closed", Output::closed},
        {"pipe whose reader is gone", Output::readerGone},
        {"full pipe whose reader goes away", Output::fullThenGone},
        {"full pipe read later", Output::fullThenDrained},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        writeBoard(boardSettings(), typicalCaller());
        fs::remove(doorPath());
        RunOptions options;
        options.output = item.output;
        options.timeLimit = 30s;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(readFile(doorPath()), door());
        EXPECT_EQ(readFile(board_ / "KORVADE.CFG"), settingsBytes_);
        EXPECT_EQ(readFile(board_ / "BOARD" / "CALLINFO.BBS"), callerBytes_);
        if (item.output == Output::fullThenDrained) {
            const std::string shown = result.output.substr(result.output.find_first_not_of('#'));
            EXPECT_EQ(shown, consoleUpTo(2));
        }
    }
    // A failed run with nowhere to show its error line still ends with its number.
    fs::remove(board_ / "KORVADE.CFG");
    RunOptions options;
    options.output = Output::closed;
    EXPECT_EQ(run(options).status, 53);
    EXPECT_FALSE(fs::exists(board_ / "KORVADE.CFG"));
    EXPECT_EQ(std::distance(fs::directory_iterator(board_ / "DOORS"), fs::directory_iterator()), 1);
}

// A working directory removed under the process cannot be had: a relative name gives
// 68; absolute names still work.
// A remote caller's terminal can claim 65535 x 65535 cells. The screen is laid out at
// its largest size in the top-left corner, in the memory of any other run.
TEST_F(BoardTest, AHugeWindowCostsNoMoreMemoryThanAnyOther) {
    writeBoard({"VARNELHOLLOW BBS", "ARNE", "VARNEL", "BOARD\\", "DOORS\\", "1"}, typicalCaller());
    RunOptions options;
    options.output = Output::terminal;
    options.terminalSize = winsize{65535, 65535, 0, 0};
    options.traceToExit = true;
#ifndef KORVADE_SANITIZED
    options.memoryLimit = 256 * 1024 * 1024;
#endif
    // A terminal that takes control sequences, on which the screen is drawn cell by cell.
    const std::string termBefore = std::getenv("TERM") != nullptr ? std::getenv("TERM") : "";
    setenv("TERM", "xterm", 1);
    const RunResult result = run(options);
    setenv("TERM", termBefore.c_str(), 1);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(doorPath()), door());
    // The scrolling region of the text rows stops at the largest screen.
    EXPECT_NE(result.output.find("\x1b[1;255r"), std::string::npos);
    EXPECT_NE(result.output.find("creating DOORS\\DORINFO1.DEF"), std::string::npos);
    EXPECT_LE(programPeakKb(result), rssLimitKb);
    std::printf("[ window ] 65535 x 65535: peak %ld KB\n", programPeakKb(result));
}

TEST_F(BoardTest, RemovedWorkingDirectoryGives68ForRelativeNames) {
    writeBoard(boardSettings(), typicalCaller());
    const fs::path gone = top_ / "gone";
    fs::create_directories(gone);
    RunOptions options;
    options.removeDirectory = true;
    const RunResult relative = runProgram(KORVADE_BINARY, gone, options);
    EXPECT_EQ(relative.status, 68);
    EXPECT_EQ(relative.output,
              korvade::testing::signOnBytes() + model::errorLine(68, "KORVADE.CFG") + "\r\n");

    // The same board named from the root: C:\tmp\kf...\run, found by folded letters.
    std::string root = "C:" + board_.string();
    for (char& byte : root) byte = byte == '/' ? '\\' : byte;
    std::vector<std::string> settings = boardSettings();
    settings[3] = root + "\\BOARD\\";
    settings[4] = root + "\\DOORS\\";
    writeBoard(settings, typicalCaller());
    fs::create_directories(gone);
    options.arguments = {root + "\\KORVADE.CFG"};
    const RunResult absolute = runProgram(KORVADE_BINARY, gone, options);
    EXPECT_EQ(absolute.status, 0) << absolute.output;
    EXPECT_EQ(readFile(doorPath()), door());
}

// --- Sharing and concurrent runs -----------------------------------------------------

// A sysop's script that holds flock(1) on a file takes part in the sharing rule.
TEST_F(BoardTest, LocksHeldByAnotherProcessGive70AndChangeNothing) {
    writeBoard(boardSettings(), typicalCaller());
    writeFile(doorPath(), "held\r\n");
    struct Case {
        const char* name;
        fs::path file;
        int lock;
        unsigned error;
        int stage;
        const char* failedName;
    };
    const Case cases[] = {
        {"door file held exclusively", doorPath(), LOCK_EX, 70, 2, doorName},
        {"door file held shared", doorPath(), LOCK_SH, 70, 2, doorName},
        {"caller file held exclusively", board_ / "BOARD" / "CALLINFO.BBS", LOCK_EX, 70, 1,
         callerName},
        {"caller file held shared", board_ / "BOARD" / "CALLINFO.BBS", LOCK_SH, 0, 2, ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        writeFile(doorPath(), "held\r\n");
        const int holder = open(item.file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, item.lock | LOCK_NB), 0);
        const RunResult result = run();
        close(holder);
        EXPECT_EQ(result.status, static_cast<int>(item.error));
        EXPECT_EQ(result.output, consoleUpTo(item.stage, item.error, item.failedName));
        EXPECT_EQ(readFile(doorPath()), item.error == 0 ? door() : "held\r\n");
    }
}

// A program that locks with POSIX record locks (fcntl, lockf) takes part as one with
// flock(1) does. The test process itself holds the lock; the run is another process.
TEST_F(BoardTest, RecordLocksHeldByAnotherProcessGive70AndChangeNothing) {
    writeBoard(boardSettings(), typicalCaller());
    const fs::path caller = board_ / "BOARD" / "CALLINFO.BBS";
    struct Case {
        const char* name;
        fs::path file;
        short type;  // F_RDLCK or F_WRLCK
        bool throughLockf;
        unsigned error;
        int stage;
        const char* failedName;
    };
    const Case cases[] = {
        {"door file, fcntl write lock", doorPath(), F_WRLCK, false, 70, 2, doorName},
        {"door file, fcntl read lock", doorPath(), F_RDLCK, false, 70, 2, doorName},
        {"door file, lockf", doorPath(), F_WRLCK, true, 70, 2, doorName},
        {"caller file, fcntl write lock", caller, F_WRLCK, false, 70, 1, callerName},
        {"caller file, fcntl read lock", caller, F_RDLCK, false, 0, 2, ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        writeFile(doorPath(), "held\r\n");
        const int holder =
            open(item.file.c_str(), (item.type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        struct flock region {};
        region.l_type = item.type;
        region.l_whence = SEEK_SET;
        ASSERT_EQ(item.throughLockf ? lockf(holder, F_TLOCK, 0) : fcntl(holder, F_SETLK, &region),
                  0)
            << std::strerror(errno);
        const RunResult result = run();
        close(holder);
        EXPECT_EQ(result.status, static_cast<int>(item.error));
        EXPECT_EQ(result.output, consoleUpTo(item.stage, item.error, item.failedName));
        EXPECT_EQ(readFile(doorPath()), item.error == 0 ? door() : "held\r\n");
    }
}

// --- Writing only the door file -------------------------------------------------------

struct PlantedCase {
    const char* name;
    std::function<void()> plant;
};

// Whoever may write in the door directory may plant a link or a special file under the
// door file's name. A run, here as root, writes through none of them: 75, and nothing
// changes, neither the link's target nor the directory.
TEST_F(BoardTest, PlantedLinksAndSpecialFilesAsTheDoorFileGive75) {
    writeBoard(boardSettings(), typicalCaller());
    const fs::path outside = top_ / "outside";
    const fs::path secret = outside / "SECRET";
    const fs::path lowerCase = board_ / "DOORS" / "dorinfo1.def";
    const PlantedCase cases[] = {
        {"link to a file outside", [&] { fs::create_symlink(secret, doorPath()); }},
        {"dangling link", [&] { fs::create_symlink(outside / "MADE", doorPath()); }},
        {"lower-case link", [&] { fs::create_symlink(secret, lowerCase); }},
        {"lower-case dangling link", [&] { fs::create_symlink(outside / "MADE", lowerCase); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(doorPath().c_str(), 0666), 0); }},
        {"socket",
         [&] {
             const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, doorPath().c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                       0);
             close(listener);
         }},
    };
    for (const PlantedCase& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(board_ / "DOORS");
        fs::create_directories(board_ / "DOORS");
        fs::remove_all(outside);
        writeFile(secret, "root only\r\n");
        item.plant();
        RunOptions options;
        options.timeLimit = 30s;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 75);
        EXPECT_EQ(result.output, consoleUpTo(2, 75, doorName));
        EXPECT_EQ(readFile(secret), "root only\r\n");
        EXPECT_FALSE(fs::exists(outside / "MADE"));
        EXPECT_EQ(std::distance(fs::directory_iterator(board_ / "DOORS"), fs::directory_iterator()),
                  1);
    }
}

// A block device under the door file's name, as a link to it or as the device node
// itself, is never written: 75, and the disk keeps its bytes.
TEST_F(BoardTest, BlockDeviceAsTheDoorFileGives75AndStaysUnwritten) {
    const std::string losetup = installed("losetup");
    if (geteuid() != 0 || losetup.empty()) GTEST_SKIP() << "needs root and losetup";
    writeBoard(boardSettings(), typicalCaller());
    const fs::path image = top_ / "disk.img";
    const std::string disk(65536, 'D');
    writeFile(image, disk);
    std::string device;
    if (FILE* made =
            popen((losetup + " -f --show " + image.string() + " 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        if (fgets(line, sizeof line, made) != nullptr) device = line;
        pclose(made);
    }
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (device.empty()) GTEST_SKIP() << "no loop device could be set up";
    struct stat info {};
    ASSERT_EQ(stat(device.c_str(), &info), 0);
    const PlantedCase cases[] = {
        {"link to the block device", [&] { fs::create_symlink(device, doorPath()); }},
        {"the block device node",
         [&] { ASSERT_EQ(mknod(doorPath().c_str(), S_IFBLK | 0600, info.st_rdev), 0); }},
    };
    for (const PlantedCase& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove(doorPath());
        item.plant();
        const RunResult result = run();
        EXPECT_EQ(result.status, 75);
        EXPECT_EQ(result.output, consoleUpTo(2, 75, doorName));
        EXPECT_TRUE(readFile(device) == disk) << "the block device was written";
    }
    fs::remove(doorPath());
    EXPECT_EQ(std::system((losetup + " -d " + device).c_str()), 0);
    EXPECT_TRUE(readFile(image) == disk);
}

// --- Waiting for a writer, and hang-ups -------------------------------------------------

// A FIFO as the caller file is read as any Unix reader reads one: the run waits until
// the board opens it, then takes what comes until the board closes it.
TEST_F(BoardTest, FifoCallerFileWaitsForItsWriter) {
    writeBoard(boardSettings(), typicalCaller());
    const fs::path caller = board_ / "BOARD" / "CALLINFO.BBS";
    fs::remove(caller);
    ASSERT_EQ(mkfifo(caller.c_str(), 0644), 0);
    std::atomic<bool> ended{false};
    std::thread board([&] {
        std::this_thread::sleep_for(300ms);
        // Without waiting: the open succeeds only once the run holds the FIFO for reading.
        int fd = -1;
        while (!ended && (fd = open(caller.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) == -1) {
            std::this_thread::sleep_for(5ms);
        }
        if (fd == -1) return;
        EXPECT_EQ(write(fd, callerBytes_.data(), callerBytes_.size()),
                  static_cast<ssize_t>(callerBytes_.size()));
        close(fd);
    });
    RunOptions options;
    options.timeLimit = 30s;
    const RunResult result = run(options);
    ended = true;
    board.join();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, consoleUpTo(2));
    EXPECT_EQ(readFile(doorPath()), door());
}

// A caller who hangs up sends the launch script's process group SIGHUP. From the cut of
// the door file to its close the terminating signals wait, so the file is written whole
// and closed before the signal ends the run. strace holds the run just after the cut.
TEST_F(BoardTest, HangUpBetweenTheCutAndTheCloseLeavesTheWholeDoorFile) {
    const fs::path trace = top_ / "trace";
    if (straced(trace, {}).empty()) GTEST_SKIP() << "strace is not installed";
    writeBoard(boardSettings(), typicalCaller());
    for (const int signalNumber : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        writeFile(doorPath(), "the door file of the caller before\r\n");
        RunOptions options;
        options.wrapper =
            straced(trace, {"-e", "trace=ftruncate", "-e", "inject=ftruncate:delay_exit=2000000"});
        options.timeLimit = 60s;
        Child child = startProgram(KORVADE_BINARY, board_, options, "hang-up");
        std::thread hangUp([&] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            std::error_code error;
            while (std::chrono::steady_clock::now() < deadline &&
                   fs::file_size(doorPath(), error) != 0) {
                std::this_thread::sleep_for(1ms);
            }
            const pid_t korvade = firstChildOf(child.pid);
            if (korvade > 0) kill(korvade, signalNumber);
        });
        const RunResult result = finishProgram(child, options);
        hangUp.join();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, signalNumber);
        EXPECT_EQ(result.output, consoleUpTo(2));
        EXPECT_EQ(readFile(doorPath()), door());
    }
}

// --- Hosts without the usual devices and mounts ----------------------------------------

// In a chroot or a container without /dev/null a closed standard output stays closed;
// files still open from descriptor 3 up, so an error line met while the door file is
// open never lands in it. strace fails the cut (EIO, 57) inside the first line, which
// leaves the channel open while the error line is shown; the block that waited is then
// written at the end of the run.
TEST_F(BoardTest, WithoutDevNullNoConsoleByteLandsInTheDoorFile) {
    const std::vector<std::string> privateMounts = inPrivateMounts("mount -t tmpfs tmpfs /dev");
    const std::vector<std::string> strace =
        straced(top_ / "trace", {"-e", "trace=ftruncate", "-e", "inject=ftruncate:error=EIO"});
    if (privateMounts.empty() || strace.empty()) GTEST_SKIP() << "needs root, unshare and strace";
    writeBoard(boardSettings(std::string(2000, 'B')), typicalCaller());
    fs::remove(doorPath());
    RunOptions options;
    // The inner shell closes standard output for korvade alone.
    options.wrapper =
        joined(joined(privateMounts, strace), {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"});
    const RunResult result = run(options);
    EXPECT_EQ(result.status, 57);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(readFile(doorPath()) == door().substr(0, 512))
        << readFile(doorPath()).substr(0, 80);
}

// A door directory on a read-only mount gives 70, and only that file system is flushed
// (syncfs), not every file system on the machine (sync).
TEST_F(BoardTest, ReadOnlyMountGives70AndFlushesOnlyItsFileSystem) {
    const fs::path trace = top_ / "trace";
    const std::vector<std::string> privateMounts =
        inPrivateMounts("mount --bind -o ro DOORS DOORS");
    const std::vector<std::string> strace = straced(trace, {"-e", "trace=sync,syncfs"});
    if (privateMounts.empty() || strace.empty()) GTEST_SKIP() << "needs root, unshare and strace";
    writeBoard(boardSettings(), typicalCaller());
    for (const bool doorExists : {true, false}) {
        SCOPED_TRACE(doorExists ? "door file there" : "door file missing");
        fs::remove(doorPath());
        if (doorExists) writeFile(doorPath(), "old door\r\n");
        RunOptions options;
        options.wrapper = joined(privateMounts, strace);
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 70);
        EXPECT_EQ(result.output, consoleUpTo(2, 70, doorName));
        const std::string calls = readFile(trace);
        EXPECT_NE(calls.find("syncfs("), std::string::npos) << calls;
        EXPECT_NE(calls.rfind("sync(", 0), 0U) << calls;
        EXPECT_EQ(calls.find("\nsync("), std::string::npos) << calls;
        EXPECT_EQ(fs::exists(doorPath()), doorExists);
        if (doorExists) EXPECT_EQ(readFile(doorPath()), "old door\r\n");
    }
}

struct Racer {
    Child child;
    RunOptions options;
    std::string settings;
    RunResult result;
};

// Starts every racer at once: each child waits on a pipe that closes when all exist.
void race(std::vector<Racer>& racers, const fs::path& board) {
    int gun[2] = {-1, -1};
    ASSERT_EQ(pipe2(gun, O_CLOEXEC), 0);
    for (std::size_t i = 0; i < racers.size(); ++i) {
        racers[i].options.startGun = gun[0];
        racers[i].options.startGunHeld = gun[1];
        racers[i].child = startProgram(KORVADE_BINARY, board, racers[i].options, std::to_string(i));
    }
    close(gun[0]);
    close(gun[1]);
    for (Racer& racer : racers) racer.result = finishProgram(racer.child, racer.options);
}

// Fifty runs on one door file at once, in rounds that start with the door file missing
// and with it present. The door file always holds the whole record of one run that
// succeeded; every run that lost the race says 70 on the door file and nothing else.
TEST_F(BoardTest, FiftyRunsOnOneDoorFileNeverMixTheirLines) {
    writeBoard(boardSettings(), typicalCaller());
    int lost = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0) fs::remove(doorPath());
        std::vector<Racer> racers(50);
        std::map<std::string, std::size_t> byDoor;
        for (std::size_t i = 0; i < racers.size(); ++i) {
            // A long board name makes every door file take many blocks, so that the
            // runs overlap while they write.
            const std::string name = "RUN " + std::to_string(i) + " " +
                                     std::string(20000, static_cast<char>('a' + i % 26));
            racers[i].settings = crlfLines(boardSettings(name));
            const std::string file = "R" + std::to_string(i) + ".CFG";
            writeFile(board_ / file, racers[i].settings);
            racers[i].options.arguments = {file};
            byDoor[expectedDoor(racers[i].settings, callerBytes_)] = i;
        }
        race(racers, board_);
        for (const Racer& racer : racers) {
            ASSERT_FALSE(racer.result.timedOut);
            ASSERT_EQ(racer.result.signal, 0);
            if (racer.result.status == 70) {
                ++lost;
                EXPECT_EQ(racer.result.output, consoleUpTo(2, 70, doorName));
            } else {
                EXPECT_EQ(racer.result.status, 0) << racer.result.output;
                EXPECT_EQ(racer.result.output, consoleUpTo(2));
            }
        }
        const auto winner = byDoor.find(readFile(doorPath()));
        ASSERT_NE(winner, byDoor.end()) << "the door file is not the record of one run";
        EXPECT_EQ(racers[winner->second].result.status, 0);
    }
    std::printf("[ concurrency ] 200 runs on one door file, %d lost the race with 70\n", lost);
}

// Fifty runs on fifty nodes at once: each door file is its own run's record.
TEST_F(BoardTest, FiftyRunsOnFiftyNodesEachWriteTheirOwnDoorFile) {
    writeBoard(boardSettings(), typicalCaller());
    const std::string nodes = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&'()-@^_`{}~";
    ASSERT_GE(nodes.size(), 50U);
    std::vector<Racer> racers(50);
    for (std::size_t i = 0; i < racers.size(); ++i) {
        racers[i].settings =
            crlfLines(boardSettings("NODE RUN " + std::to_string(i), std::string(1, nodes[i])));
        const std::string file = "N" + std::to_string(i) + ".CFG";
        writeFile(board_ / file, racers[i].settings);
        racers[i].options.arguments = {file};
    }
    race(racers, board_);
    for (std::size_t i = 0; i < racers.size(); ++i) {
        SCOPED_TRACE(std::string("node ") + nodes[i]);
        const std::string name = std::string("DOORS\\DORINFO") + nodes[i] + ".DEF";
        EXPECT_EQ(racers[i].result.status, 0) << racers[i].result.output;
        EXPECT_EQ(racers[i].result.output, korvade::testing::signOnBytes() +
                                               model::namedLine("reading ", callerName) +
                                               model::namedLine("creating ", name));
        const char node = static_cast<char>(std::tolower(static_cast<unsigned char>(nodes[i])));
        EXPECT_EQ(readFile(board_ / "DOORS" / (std::string("dorinfo") + node + ".def")),
                  expectedDoor(racers[i].settings, callerBytes_));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(board_ / "DOORS"), fs::directory_iterator()),
              50);
}

// --- Bad input at scale ---------------------------------------------------------------

// What the rules give for a settings file and a caller file in the board's layout.
struct Expectation {
    unsigned error = 0;
    std::string output;
    std::optional<std::string> door;
    // Directories made of garbage: the caller file cannot be opened under them, with
    // whichever number the name earns; the output up to the error line is known.
    bool someErrorOnCaller = false;
    std::string callerShown;
};

Expectation expectationFor(const std::string& settings, const std::string& caller,
                           bool dirsAreTheBoards) {
    Expectation expected;
    expected.output = korvade::testing::signOnBytes();
    const model::SettingsModel read = model::readSettings(settings);
    if (read.error != 0) {
        expected.error = read.error;
        expected.output += model::errorLine(read.error, "KORVADE.CFG") + "\r\n";
        return expected;
    }
    expected.callerShown = read.fields[3] + "CALLINFO.BBS";
    expected.output += model::namedLine("reading ", expected.callerShown);
    if (!dirsAreTheBoards) {
        expected.someErrorOnCaller = true;
        return expected;
    }
    const model::CallerModel entries = model::readCaller(caller);
    if (entries.error != 0) {
        expected.error = entries.error;
        expected.output += model::errorLine(entries.error, expected.callerShown) + "\r\n";
        return expected;
    }
    const std::string name =
        read.fields[4] + "DORINFO" + model::chosenNode(read.fields, entries) + ".DEF";
    expected.output += model::namedLine("creating ", name);
    expected.door = model::doorFile(model::doorLines(read.fields, entries));
    return expected;
}

std::string garbage(std::size_t bytes, unsigned seed, bool withCtrlZ) {
    std::mt19937 random(seed);
    std::string data(bytes, '\0');
    for (char& byte : data) {
        byte = static_cast<char>(random() & 0xFF);
        if (!withCtrlZ && byte == '\x1A') byte = 'Z';
    }
    return data;
}

std::string hundredMegabytes() {
    std::string bytes = typicalCaller();
    const std::string filler = crlfLines({std::string(98, 'f')});
    bytes.reserve(100U << 20);
    while (bytes.size() + filler.size() <= (100U << 20)) bytes += filler;
    return bytes;
}

struct ScaleCase {
    const char* name;
    std::function<std::string()> settings;
    std::function<std::string()> caller;
    bool dirsAreTheBoards = true;  // the settings name the board's own directories
    std::optional<int> status;     // the status the case is about, besides the models'
};

// Each input is made, its expectation taken from the models and the input released
// before the run starts: the child's peak memory from wait4 then counts the program
// alone, not the test's copy of the input that fork would lend it.
TEST_F(BoardTest, BadInputAtScaleGivesTheRulesResultInBoundedMemory) {
    const auto board = [] { return crlfLines(boardSettings()); };
    const auto caller = [] { return typicalCaller(); };
    const std::string longest(32766, 'N');
    const ScaleCase cases[] = {
        {"100 MB caller file", board, hundredMegabytes},
        {"caller line of 32,766 bytes", board,
         [&] {
             return crlfLines({longest, "x", "y"});
         }},
        {"caller line of 32,767 bytes", board,
         [&] {
             return crlfLines({longest + "N", "x", "y"});
         }},
        // Dropped NUL bytes count toward the longest line, so NULs alone end with 5.
        {"32,764 NULs before a short line", board,
         [] { return std::string(32764, '\0') + "JO\r\n"; }, true, 0},
        {"40,000 NULs before a short line", board,
         [] { return std::string(40000, '\0') + "JO\r\n"; }, true, 5},
        {"board name of 32,766 bytes", [&] { return crlfLines(boardSettings(longest)); }, caller},
        {"board name of 32,767 bytes", [&] { return crlfLines(boardSettings(longest + "N")); },
         caller},
        {"binary garbage caller file", board, [] { return garbage(4U << 20, 1, true); }},
        {"binary garbage caller file without Ctrl-Z", board,
         [] { return garbage(4U << 20, 3, false); }},
        {"binary garbage settings file", [] { return garbage(1U << 20, 2, false); }, caller, false},
        {"NUL-only caller file", board, [] { return std::string(10U << 20, '\0'); }, true, 5},
        {"NUL-only settings file", [] { return std::string(10U << 20, '\0'); }, caller, true, 5},
    };
    for (const ScaleCase& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove(doorPath());
        Expectation expected;
        {
            const std::string settings = item.settings();
            const std::string callerFile = item.caller();
            expected = expectationFor(settings, callerFile, item.dirsAreTheBoards);
            writeFile(board_ / "KORVADE.CFG", settings);
            writeFile(board_ / "BOARD" / "CALLINFO.BBS", callerFile);
        }
        RunOptions options;
        options.traceToExit = true;
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = run(options);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("[ scale ] %s: status %d, peak %ld KB (wait4: %ld KB), %lld ms\n", item.name,
                    result.status, programPeakKb(result), result.peakRssKb,
                    static_cast<long long>(took.count()));

        if (expected.someErrorOnCaller) {
            EXPECT_NE(result.status, 0);
            expected.error = static_cast<unsigned>(result.status);
            expected.output += model::errorLine(expected.error, expected.callerShown) + "\r\n";
        }
        EXPECT_EQ(result.status, static_cast<int>(expected.error));
        if (item.status) EXPECT_EQ(result.status, *item.status);
        EXPECT_TRUE(result.output == expected.output) << "console output differs from the rules";
        if (expected.door) {
            EXPECT_TRUE(readFile(doorPath()) == *expected.door)
                << "door file differs from the rules";
        } else {
            EXPECT_FALSE(fs::exists(doorPath()));
        }
        EXPECT_LT(programPeakKb(result), rssLimitKb);
        EXPECT_EQ(result.openAtExit, std::vector<int>{});
    }
}

// A device that never runs dry of NUL bytes: every byte taken for a line counts toward
// the longest text, a dropped NUL too, so the run fails with 5 instead of reading on.
// The time limit only keeps a faulty build from hanging the suite.
TEST_F(BoardTest, EndlessNulBytesGive5) {
    writeBoard(boardSettings(), "");
    const fs::path caller = board_ / "BOARD" / "CALLINFO.BBS";
    fs::remove(caller);
    fs::create_symlink("/dev/zero", caller);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"/dev/zero as the caller file", {}, consoleUpTo(1, 5, callerName)},
        {"/dev/zero as the settings file",
         {"/dev/zero"},
         korvade::testing::signOnBytes() + model::errorLine(5, "/DEV/ZERO") + "\r\n"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RunOptions options;
        options.arguments = item.arguments;
        options.traceToExit = true;
        options.timeLimit = 60s;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 5);
        EXPECT_EQ(result.output, item.expected);
        EXPECT_FALSE(fs::exists(doorPath()));
        EXPECT_LT(programPeakKb(result), rssLimitKb);
        EXPECT_EQ(result.openAtExit, std::vector<int>{});
    }
}

// A line of 1 GB without a CR stops at the longest text: from a sparse file (the line
// first, then a hole) and from a named pipe fed as fast as the run reads. The run fails
// with 5 on the caller file having read only a little of it.
TEST_F(BoardTest, GigabyteLineStopsAtTheLongestText) {
    writeBoard(boardSettings(), "");
    const fs::path caller = board_ / "BOARD" / "CALLINFO.BBS";
    {
        SCOPED_TRACE("sparse file");
        writeFile(caller, std::string(65536, 'L'));
        ASSERT_EQ(truncate(caller.c_str(), 1LL << 30), 0);
        RunOptions options;
        options.traceToExit = true;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 5);
        EXPECT_EQ(result.output, consoleUpTo(1, 5, callerName));
        EXPECT_LT(programPeakKb(result), rssLimitKb);
        EXPECT_EQ(result.openAtExit, std::vector<int>{});
    }
    {
        SCOPED_TRACE("named pipe");
        fs::remove(caller);
        ASSERT_EQ(mkfifo(caller.c_str(), 0644), 0);
        // Opened for both directions, the pipe has a writer before the run opens it
        // (the run would wait for one) and never blocks the feeder.
        const int feed = open(caller.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        std::atomic<long long> fed{0};
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            const std::string chunk(65536, 'L');
            while (!stop && fed < (1LL << 30)) {
                const ssize_t put = write(feed, chunk.data(), chunk.size());
                if (put > 0) {
                    fed += put;
                } else {
                    std::this_thread::sleep_for(100us);
                }
            }
        });
        RunOptions options;
        options.traceToExit = true;
        options.timeLimit = 60s;
        const RunResult result = run(options);
        stop = true;
        feeder.join();
        close(feed);
        EXPECT_EQ(result.status, 5);
        EXPECT_EQ(result.output, consoleUpTo(1, 5, callerName));
        EXPECT_LT(fed.load(), 16LL << 20) << "the run read far past the longest text";
        EXPECT_LT(programPeakKb(result), rssLimitKb);
        EXPECT_EQ(result.openAtExit, std::vector<int>{});
    }
}

}  // namespace
