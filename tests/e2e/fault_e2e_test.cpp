// The built binary against real faults, concurrent runs and bad input at scale. Each run
// is a child process in a temporary board directory, started, timed and watched by the
// shared harness of tests/support.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "support/host_tools.h"
#include "support/scratch_directory.h"
#include "support/sign_on_box.h"

namespace {

namespace fs = std::filesystem;
namespace model = korvade::model;
using korvade::testing::AccountRun;
using korvade::testing::Child;
using korvade::testing::crlfLines;
using korvade::testing::finishProgram;
using korvade::testing::inPrivateMounts;
using korvade::testing::installed;
using korvade::testing::joined;
using korvade::testing::notRoot;
using korvade::testing::onOwnDrive;
using korvade::testing::Output;
using korvade::testing::Probe;
using korvade::testing::probe;
using korvade::testing::programPeakKb;
using korvade::testing::readFile;
using korvade::testing::RunOptions;
using korvade::testing::runProgram;
using korvade::testing::RunResult;
using korvade::testing::startProgram;
using korvade::testing::straced;
using korvade::testing::TestDrive;
using korvade::testing::Wrapper;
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

korvade::testing::CallerFile typicalCallerFile() {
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
        .speed("19200");
}

std::string typicalCaller() {
    return typicalCallerFile().bytes();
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

// The first child of a process: the program that a wrapper runs.
pid_t firstChildOf(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// Waits, at most for patience, until korvade (the program that child's wrapper runs) is
// there and ready(korvade) holds: its process id then, or -1 if it never came.
pid_t awaitKorvade(const Child& child, const std::function<bool(pid_t)>& ready,
                   std::chrono::milliseconds patience = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t korvade = firstChildOf(child.pid);
        if (korvade > 0 && ready(korvade)) return korvade;
        std::this_thread::sleep_for(1ms);
    }
    return -1;
}

// Whether a process stands at the entry of the open for writing that the door file gets
// (O_WRONLY with O_NOFOLLOW, which no other open of a run has), as /proc tells while
// strace holds it there.
bool atTheOpenForWriting(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string path;
    unsigned long directory = 0;
    unsigned long flags = 0;
    call >> number >> std::hex >> directory >> path >> flags;
    return call && number == SYS_openat && (flags & O_ACCMODE) == O_WRONLY &&
           (flags & O_NOFOLLOW) != 0;
}

// How long a run waits for a lock that another process keeps before it gives 70, and how
// long a run may take that finds a lock let go meanwhile or none at all.
constexpr auto lockRetry = 2s;
constexpr auto runsWithinAfterTheRetry = 10s;

struct TimedRun {
    RunResult result;
    std::chrono::milliseconds took{};
};

// Standard error is empty after a good run that the environment gave nothing to warn of;
// after a failure its last line, and only that, is the cause line of the failure that gave
// the exit status, after the warnings of a drive the test maps badly.
void expectCauseLineOnFailureOnly(const RunResult& result) {
    if (result.status == 0) {
        EXPECT_EQ(result.errors, "") << "a good run wrote to standard error";
        return;
    }
    ASSERT_TRUE(result.errors.ends_with("\n")) << result.errors;
    const std::size_t last = result.errors.rfind('\n', result.errors.size() - 2) + 1;
    const std::string head = "korvade: error " + std::to_string(result.status) + " on ";
    EXPECT_TRUE(result.errors.substr(last).starts_with(head)) << result.errors;
    for (std::size_t at = 0; at < last; at = result.errors.find('\n', at) + 1) {
        EXPECT_TRUE(result.errors.substr(at).starts_with("korvade: warning: ")) << result.errors;
    }
}

// The cause line of a failure: what standard error holds after it.
std::string causeLine(unsigned error, std::string_view name, std::string_view cause) {
    return "korvade: error " + std::to_string(error) + " on " + std::string(name) + ": " +
           std::string(cause) + "\n";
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
    // A board whose door file is doorBytes long: the board name, the sysop's names and the
    // caller's city and phones are padded in turn, none past 252 bytes, since door kits
    // misread a longer door line and the run refuses it.
    void writeBoardWithDoorOf(std::size_t doorBytes) {
        std::vector<std::string> settings = boardSettings("B");
        korvade::testing::CallerFile caller = typicalCallerFile();
        writeBoard(settings, caller.bytes());
        std::size_t missing = doorBytes - door().size();
        const auto pad = [&missing](std::string line) {
            const std::size_t added =
                std::min(missing, 252 - std::min<std::size_t>(line.size(), 252));
            missing -= added;
            return line + std::string(added, 'p');
        };
        for (std::size_t line = 0; line < 3; ++line) settings[line] = pad(settings[line]);
        for (const std::size_t line : {3, 4, 5}) caller.set(line, pad(caller.lines()[line - 1]));
        writeBoard(settings, caller.bytes());
        ASSERT_EQ(door().size(), doorBytes);
    }
    // A door file that the run creates gets a lower-case host name.
    fs::path doorPath() const { return board_ / "DOORS" / "dorinfo1.def"; }
    std::string door() const { return expectedDoor(settingsBytes_, callerBytes_); }

    RunResult run(RunOptions options = onOwnDrive(), const std::string& program = KORVADE_BINARY) {
        return runIn(board_, options, program);
    }
    // A run of the board copied into another directory.
    RunResult runIn(const fs::path& board, const RunOptions& options,
                    const std::string& program = KORVADE_BINARY) {
        RunResult result = runProgram(program, board, options);
        EXPECT_FALSE(result.timedOut) << "the run did not end";
        EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
        expectCauseLineOnFailureOnly(result);
        return result;
    }

    // A run while the test holds a lock on holder, a descriptor of its own whose close
    // lets the lock go: at once after the run, or letGoAfter into it.
    TimedRun runWhileHolding(int holder, std::optional<std::chrono::milliseconds> letGoAfter) {
        std::thread letGo;
        const auto start = std::chrono::steady_clock::now();
        if (letGoAfter) {
            letGo = std::thread([holder, after = *letGoAfter] {
                std::this_thread::sleep_for(after);
                close(holder);
            });
        }
        TimedRun timed{run(), {}};
        timed.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (letGo.joinable()) {
            letGo.join();
        } else {
            close(holder);
        }
        return timed;
    }

    // A thread that waits until the door file is cut (empty, as strace holds the run just
    // after the cut) and then does action to korvade, the program that child's wrapper runs.
    std::thread whenTheDoorFileIsCut(const Child& child, std::function<void(pid_t)> action) {
        return std::thread([this, &child, action = std::move(action)] {
            const pid_t korvade = awaitKorvade(child, [this](pid_t) {
                std::error_code error;
                return fs::file_size(doorPath(), error) == 0;
            });
            if (korvade > 0) action(korvade);
        });
    }

    // A run that strace holds at the entry of the door file's open for writing, with swap
    // done to the board while the run stands there: what the run met after its look.
    RunResult runSwappingAtTheDoorOpen(const fs::path& trace, const std::string& name,
                                       const std::function<void()>& swap) {
        RunOptions options = onOwnDrive();
        // The door file is opened through its directory's descriptor, whose calls strace
        // picks out by the directory's path.
        options.wrapper =
            straced(trace, {"-P", doorPath().parent_path().string(), "-e", "trace=openat", "-e",
                            "inject=openat:delay_enter=1000000:when=1"})
                .command;
        options.timeLimit = 60s;
        Child child = startProgram(KORVADE_BINARY, board_, options, name);
        std::thread swapper([&] {
            awaitKorvade(child, atTheOpenForWriting);
            swap();
        });
        const RunResult result = finishProgram(child, options);
        swapper.join();
        return result;
    }

    const korvade::testing::ScratchDirectory scratch_{
        korvade::testing::ScratchDirectory::inTemporaryDirectory("kf")};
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
        writeBoardWithDoorOf(item.recordBytes);
        fs::remove(doorPath());

        RunOptions options = onOwnDrive();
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
    // A drive of the run's own would need a descriptor for its root check, before the
    // listing: the board lies on C:, the host's root, in a short directory of the test's
    // own, so that its full path fits in 129 bytes whatever the temporary directory's.
    const korvade::testing::ScratchDirectory shortTop{"/tmp/kfXXXXXX"};
    const fs::path board = shortTop.path() / "run";
    fs::copy(board_, board, fs::copy_options::recursive);
    RunOptions options;
    options.openFilesLimit = 3;  // standard input, output and error
    const RunResult result = runIn(board, options);
    EXPECT_EQ(result.status, 53);
    EXPECT_EQ(result.output,
              korvade::testing::signOnBytes() + model::errorLine(53, "KORVADE.CFG") + "\r\n");
    EXPECT_EQ(result.errors, "korvade: error 53 on KORVADE.CFG: cannot list " + board.string() +
                                 ": Too many open files\n");
    EXPECT_FALSE(fs::exists(board / "DOORS" / "dorinfo1.def"));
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

        RunOptions options = onOwnDrive();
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
        bool ownDrive;  // false where the name is a host path, found on C:, the host's root
    };
    const Case cases[] = {
        {"a directory", "board", 75, "BOARD", true},
        {"the null device", "/dev/null", 62, "/DEV/NULL", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RunOptions options;
        options.ownDrive = item.ownDrive;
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
        RunOptions options = onOwnDrive();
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
    RunOptions options = onOwnDrive();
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
    RunOptions options = onOwnDrive();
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
    RunOptions options = onOwnDrive();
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

// A drive variable naming a file, even one that anybody may run, leaves its drive
// without a root: the root check refuses it before any name on the drive is looked up,
// so the run gives 76 on the door file without ever opening the file as a directory.
TEST_F(BoardTest, ADriveRootThatIsAFileGives76AtTheRootCheck) {
    const fs::path trace = top_ / "trace";
    std::vector<std::string> settings = boardSettings();
    settings[4] = "D:\\DOORS\\";
    writeBoard(settings, typicalCaller());
    const fs::path program = top_ / "program";
    writeFile(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    RunOptions options;
    // The board's own drive too, which a run that maps drives is not given unasked.
    options.variables = {"KORVADE_DRIVE_D=" + program.string(), TestDrive{board_}.variable()};
    options.wrapper = straced(trace, {"-e", "trace=openat,open"}).command;
    const RunResult result = run(options);
    const std::string doorOnD = "D:\\DOORS\\DORINFO1.DEF";
    EXPECT_EQ(result.status, 76);
    EXPECT_EQ(result.output,
              korvade::testing::signOnBytes() + model::namedLine("reading ", callerName) +
                  model::namedLine("creating ", doorOnD) + model::errorLine(76, doorOnD) + "\r\n");
    if (!options.wrapper.empty()) {
        EXPECT_EQ(readFile(trace).find("\"" + program.string() + "\""), std::string::npos)
            << readFile(trace);
    }
    EXPECT_EQ(readFile(program), "#!/bin/sh\n");
}

// A directory listing that fails with an I/O error, at its first read or after it has
// given its entries, is a failure of the lookup (57 on the settings file), not the end of
// the listing, which would make the file missing (53).
TEST_F(BoardTest, AnIoErrorOfTheListingIsNoEndOfIt) {
    const fs::path trace = top_ / "trace";
    if (const Wrapper strace = straced(trace, {}); !strace.unavailable.empty()) {
        GTEST_SKIP() << strace.unavailable;
    }
    writeBoard(boardSettings(), typicalCaller());
    for (const char* when : {"1", "2"}) {
        SCOPED_TRACE(std::string("the listing's read ") + when);
        RunOptions options = onOwnDrive();
        options.wrapper = straced(trace, {"-e", "trace=getdents64", "-e",
                                          std::string("inject=getdents64:error=EIO:when=") + when})
                              .command;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 57);
        EXPECT_EQ(result.output,
                  korvade::testing::signOnBytes() + model::errorLine(57, "KORVADE.CFG") + "\r\n");
        EXPECT_FALSE(fs::exists(doorPath()));
    }
}

// --- Sharing and concurrent runs -----------------------------------------------------

// The cause line of a run that a lock of another process stopped: the file's host path,
// the holder's lock as the run tells it, and the holder's process where the host names
// it, otherwise the commands that do.
std::string lockCauseLine(const char* failedName, const fs::path& file, bool writing,
                          const std::string& holderLock, pid_t holder = 0) {
    const std::string path = fs::canonical(file).string();
    std::string line = std::string("korvade: error 70 on ") + failedName + ": " + path +
                       " stayed locked by " +
                       (holder > 0 ? "process " + std::to_string(holder) : "another process") +
                       " for 2 s: its " + holderLock + " refused the " +
                       (writing ? "exclusive lock korvade takes to write the file"
                                : "shared lock korvade takes to read the file");
    if (holder <= 0) line += "; lslocks or fuser " + path + " names the holder";
    return line + "\n";
}

// A sysop's script that holds flock(1) on a file takes part in the sharing rule. A lock
// that another process keeps is tried again for 2 s before the run gives 70, so that a
// reader that holds a file a moment (a door, a script's flock -s) does not stop the
// node; one let go meanwhile lets the run through.
TEST_F(BoardTest, LocksHeldByAnotherProcessGive70AfterTwoSecondsAndChangeNothing) {
    writeBoard(boardSettings(), typicalCaller());
    writeFile(doorPath(), "held\r\n");
    struct Case {
        const char* name;
        fs::path file;
        int lock;
        unsigned error;
        int stage;
        const char* failedName;
        std::optional<std::chrono::milliseconds> letGoAfter;
        const char* holderLock;  // as the cause line names it
    };
    const fs::path caller = board_ / "BOARD" / "CALLINFO.BBS";
    const Case cases[] = {
        {"door file held exclusively", doorPath(), LOCK_EX, 70, 2, doorName, {}, "flock lock"},
        {"door file held shared", doorPath(), LOCK_SH, 70, 2, doorName, {}, "flock lock"},
        {"door file held shared, let go after 300 ms", doorPath(), LOCK_SH, 0, 2, "", 300ms, ""},
        {"caller file held exclusively",
         caller,
         LOCK_EX,
         70,
         1,
         callerName,
         {},
         "exclusive flock lock"},
        {"caller file held exclusively, let go after 1500 ms", caller, LOCK_EX, 0, 2, "", 1500ms,
         ""},
        {"caller file held shared", caller, LOCK_SH, 0, 2, "", {}, ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        writeFile(doorPath(), "held\r\n");
        const int holder = open(item.file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, item.lock | LOCK_NB), 0);
        const TimedRun timed = runWhileHolding(holder, item.letGoAfter);
        EXPECT_EQ(timed.result.status, static_cast<int>(item.error));
        EXPECT_EQ(timed.result.output, consoleUpTo(item.stage, item.error, item.failedName));
        EXPECT_EQ(readFile(doorPath()), item.error == 0 ? door() : "held\r\n");
        if (item.error != 0) {
            EXPECT_GE(timed.took, lockRetry);
            EXPECT_EQ(timed.result.errors, lockCauseLine(item.failedName, item.file,
                                                         item.file == doorPath(), item.holderLock));
        }
        EXPECT_LT(timed.took, runsWithinAfterTheRetry);
    }
}

// A program that locks with POSIX record locks (fcntl, lockf) or open-file-description
// locks takes part as one with flock(1) does, with the same 2 s of tries. The test
// process itself holds the lock; the run is another process.
TEST_F(BoardTest, RecordAndDescriptionLocksOfAnotherProcessGive70AfterTwoSeconds) {
    writeBoard(boardSettings(), typicalCaller());
    const fs::path caller = board_ / "BOARD" / "CALLINFO.BBS";
    struct Case {
        const char* name;
        fs::path file;
        short type;   // F_RDLCK or F_WRLCK
        int command;  // F_SETLK or F_OFD_SETLK, or 0 for lockf
        unsigned error;
        int stage;
        const char* failedName;
        std::optional<std::chrono::milliseconds> letGoAfter;
        const char* holderLock;  // as the cause line names it
    };
    const Case cases[] = {
        {"door file, fcntl write lock",
         doorPath(),
         F_WRLCK,
         F_SETLK,
         70,
         2,
         doorName,
         {},
         "record write lock (fcntl or lockf)"},
        {"door file, fcntl read lock",
         doorPath(),
         F_RDLCK,
         F_SETLK,
         70,
         2,
         doorName,
         {},
         "record read lock (fcntl or lockf)"},
        {"door file, fcntl read lock let go after 300 ms", doorPath(), F_RDLCK, F_SETLK, 0, 2, "",
         300ms, ""},
        {"door file, lockf",
         doorPath(),
         F_WRLCK,
         0,
         70,
         2,
         doorName,
         {},
         "record write lock (fcntl or lockf)"},
        {"door file, open-file-description read lock",
         doorPath(),
         F_RDLCK,
         F_OFD_SETLK,
         70,
         2,
         doorName,
         {},
         "open-file-description read lock"},
        {"caller file, fcntl write lock",
         caller,
         F_WRLCK,
         F_SETLK,
         70,
         1,
         callerName,
         {},
         "record write lock (fcntl or lockf)"},
        {"caller file, fcntl read lock", caller, F_RDLCK, F_SETLK, 0, 2, "", {}, ""},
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
        ASSERT_EQ(
            item.command == 0 ? lockf(holder, F_TLOCK, 0) : fcntl(holder, item.command, &region), 0)
            << std::strerror(errno);
        const TimedRun timed = runWhileHolding(holder, item.letGoAfter);
        EXPECT_EQ(timed.result.status, static_cast<int>(item.error));
        EXPECT_EQ(timed.result.output, consoleUpTo(item.stage, item.error, item.failedName));
        EXPECT_EQ(readFile(doorPath()), item.error == 0 ? door() : "held\r\n");
        if (item.error != 0) {
            EXPECT_GE(timed.took, lockRetry);
            // A record lock names its process, this test's own; an open-file-description
            // lock belongs to no process.
            EXPECT_EQ(timed.result.errors,
                      lockCauseLine(item.failedName, item.file, item.file == doorPath(),
                                    item.holderLock, item.command == F_OFD_SETLK ? 0 : getpid()));
        }
        EXPECT_LT(timed.took, runsWithinAfterTheRetry);
    }
}

// A holder that keeps the lock almost all the time and lets go for a moment now and then
// (here 1.99 s held, 10 ms free, again and again) cannot keep the node from its runs: the
// run waits in the kernel's queue, and the moment the holder lets go, the file is the
// run's.
TEST_F(BoardTest, AHolderThatLetsGoForAMomentLosesTheDoorFileToEveryRun) {
    writeBoard(boardSettings(), typicalCaller());
    writeFile(doorPath(), "held\r\n");
    const int holder = open(doorPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    std::atomic<bool> stop{false};
    std::thread looping([&] {
        while (!stop) {
            std::this_thread::sleep_for(1990ms);
            flock(holder, LOCK_UN);
            std::this_thread::sleep_for(10ms);
            flock(holder, LOCK_SH);
        }
    });
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt + 1));
        writeFile(doorPath(), "held\r\n");
        const RunResult result = run();
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(readFile(doorPath()), door());
    }
    stop = true;
    looping.join();
    close(holder);
}

// A holder that lets go after a second lets the run through after about a second, not at
// the next of any tries; one that never does gives 70 after about 2 s.
TEST_F(BoardTest, ARunWaitsForTheLockAsLongAsItsHolderAndAtMostTwoSeconds) {
    writeBoard(boardSettings(), typicalCaller());
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> letGoAfter;
        int status;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
        {"let go after 1 s", 1000ms, 0, 1000ms, 1700ms},
        {"never let go", {}, 70, 2000ms, 3000ms},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        writeFile(doorPath(), "held\r\n");
        const int holder = open(doorPath().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_SH | LOCK_NB), 0);
        const TimedRun timed = runWhileHolding(holder, item.letGoAfter);
        EXPECT_EQ(timed.result.status, item.status);
        EXPECT_EQ(readFile(doorPath()), item.status == 0 ? door() : "held\r\n");
        EXPECT_GE(timed.took, item.atLeast);
        EXPECT_LT(timed.took, item.within);
    }
}

// Another process that holds a read lease (fcntl F_SETLEASE) on the door file: here a
// child of the test, which takes the lease, says so on a pipe, and then either gives it
// up when the run's open breaks it or keeps it (the kernel would break it only after
// lease-break-time, 45 s by default).
pid_t holdReadLease(const fs::path& file, bool givesUp) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        sigset_t leaseSignal;
        sigemptyset(&leaseSignal);
        sigaddset(&leaseSignal, SIGIO);
        sigprocmask(SIG_BLOCK, &leaseSignal, nullptr);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;) {
            siginfo_t info{};
            if (sigwaitinfo(&leaseSignal, &info) == SIGIO && givesUp) {
                fcntl(fd, F_SETLEASE, F_UNLCK);
            }
        }
    }
    close(ready[1]);
    char ok = 'n';
    const bool told = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    if (!told && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// An open that a lease refuses is made again while the lease breaks, within the same 2 s:
// a holder that gives the lease up lets the run through, and one that keeps it gives 70
// with a cause that names a lease, not a lock.
TEST_F(BoardTest, ALeaseOnTheDoorFileIsWaitedForTwoSecondsAndNamedInTheCause) {
    if (geteuid() != 0) GTEST_SKIP() << "a lease on the test's file needs its owner or root";
    writeBoard(boardSettings(), typicalCaller());
    for (const bool givesUp : {true, false}) {
        SCOPED_TRACE(givesUp ? "the holder gives the lease up" : "the holder keeps it");
        writeFile(doorPath(), "held\r\n");
        const pid_t holder = holdReadLease(doorPath(), givesUp);
        ASSERT_GT(holder, 0) << "no lease could be taken";
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = run();
        const auto took = std::chrono::steady_clock::now() - start;
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        if (givesUp) {
            EXPECT_EQ(result.status, 0) << result.errors;
            EXPECT_EQ(readFile(doorPath()), door());
            EXPECT_LT(took, 1000ms);
            continue;
        }
        EXPECT_EQ(result.status, 70);
        EXPECT_EQ(result.output, consoleUpTo(2, 70, doorName));
        EXPECT_EQ(readFile(doorPath()), "held\r\n");
        const std::string path = fs::canonical(doorPath()).string();
        EXPECT_EQ(result.errors, std::string("korvade: error 70 on ") + doorName + ": " + path +
                                     " stayed leased by another process for 2 s: its lease "
                                     "(fcntl F_SETLEASE), which korvade's open for writing "
                                     "broke, was not given up; lslocks or fuser " +
                                     path + " names the holder\n");
        EXPECT_GE(took, lockRetry);
        EXPECT_LT(took, 3000ms);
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
        {"socket", [&] { ASSERT_EQ(korvade::testing::makeSocketFile(doorPath()), ""); }},
    };
    for (const PlantedCase& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(board_ / "DOORS");
        fs::create_directories(board_ / "DOORS");
        fs::remove_all(outside);
        writeFile(secret, "root only\r\n");
        item.plant();
        RunOptions options = onOwnDrive();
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

// losetup setting up a loop device over an image file: the device's path, or what
// losetup said when it could not. The path is the last line: before it losetup may warn
// that an image's end does not fill a sector.
Probe attachedLoopDevice(const std::string& losetup, const fs::path& image) {
    Probe made = probe(losetup + " -f --show " + image.string());
    if (made.succeeded) made.output.erase(0, made.output.rfind('\n') + 1);
    return made;
}

// The door file is looked at, then opened; what is swapped in between (the window
// that strace opens here by holding the run at the open) is caught by the type of what
// was opened: a FIFO that someone reads, or a directory, gives 75, and nothing reaches
// either.
TEST_F(BoardTest, AFifoOrDirectorySwappedInAfterTheLookGives75) {
    const fs::path trace = top_ / "trace";
    if (const Wrapper strace = straced(trace, {}); !strace.unavailable.empty()) {
        GTEST_SKIP() << strace.unavailable;
    }
    writeBoard(boardSettings(), typicalCaller());
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO with a reader" : "a directory");
        fs::remove_all(doorPath());
        fs::remove(top_ / "fifo");
        writeFile(doorPath(), "old door\r\n");
        int reader = -1;
        const RunResult result = runSwappingAtTheDoorOpen(trace, "swap", [&] {
            if (fifo) {
                ASSERT_EQ(mkfifo((top_ / "fifo").c_str(), 0666), 0);
                reader = open((top_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
                fs::rename(top_ / "fifo", doorPath());
            } else {
                fs::remove(doorPath());
                fs::create_directory(doorPath());
            }
        });
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 75);
        EXPECT_EQ(result.output, consoleUpTo(2, 75, doorName));
        if (fifo) {
            EXPECT_TRUE(fs::is_fifo(doorPath()));
            char byte = 0;
            EXPECT_LE(read(reader, &byte, 1), 0) << "the door file went into the FIFO";
            close(reader);
        } else {
            EXPECT_TRUE(fs::is_empty(doorPath()));
        }
    }
}

// A regular file swapped in after the look is held to the type rule on the descriptor
// opened: a door file replaced by a hard link to another file (the victim), or given a
// second name, in the window that strace opens by holding the run at the open, gives
// 75 with the hard links' cause, and the victim keeps its bytes.
TEST_F(BoardTest, AHardLinkSwappedInAfterTheLookGives75AndLeavesTheVictimUnchanged) {
    const fs::path trace = top_ / "trace";
    if (const Wrapper strace = straced(trace, {}); !strace.unavailable.empty()) {
        GTEST_SKIP() << strace.unavailable;
    }
    writeBoard(boardSettings(), typicalCaller());
    const fs::path victim = top_ / "elsewhere" / "VICTIM";
    const std::string victimBytes = "the victim's bytes\r\n";
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced by a hard link to a victim" : "given a second name");
        fs::remove(victim);
        fs::remove(doorPath());
        writeFile(victim, victimBytes);
        writeFile(doorPath(), "old door\r\n");
        const RunResult result = runSwappingAtTheDoorOpen(trace, "hardlink", [&] {
            if (replaced) {
                const fs::path swapped = top_ / "swapped";
                fs::remove(swapped);
                fs::create_hard_link(victim, swapped);
                fs::rename(swapped, doorPath());
            } else {
                fs::remove(victim);
                fs::create_hard_link(doorPath(), victim);
            }
        });
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 75);
        EXPECT_EQ(result.output, consoleUpTo(2, 75, doorName));
        EXPECT_EQ(result.errors,
                  causeLine(75, doorName,
                            doorPath().string() +
                                " has 2 hard links: writing it would change the file under its "
                                "other names too; remove the other names (find -samefile lists "
                                "them)"));
        EXPECT_EQ(readFile(victim), replaced ? victimBytes : "old door\r\n");
    }
}

// A block device under the door file's name, as a link to it or as the device node
// itself, is never written: 75, and the disk keeps its bytes.
TEST_F(BoardTest, BlockDeviceAsTheDoorFileGives75AndStaysUnwritten) {
    if (const std::string reason = notRoot(); !reason.empty()) GTEST_SKIP() << reason;
    const std::string losetup = installed("losetup");
    if (losetup.empty()) GTEST_SKIP() << "losetup is not installed";
    writeBoard(boardSettings(), typicalCaller());
    const fs::path image = top_ / "disk.img";
    const std::string disk(65536, 'D');
    writeFile(image, disk);
    const Probe made = attachedLoopDevice(losetup, image);
    if (!made.succeeded) GTEST_SKIP() << "losetup could not set up a loop device: " << made.output;
    const std::string device = made.output;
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

// A character device under the door file's name is opened by name as a device, as DOS
// opened one, and its failures are a device's: /dev/full's node refuses the bytes as a
// printer out of paper does (27), where a disk would have taken fewer bytes (57).
TEST_F(BoardTest, CharacterDeviceAsTheDoorFileFailsAsADevice) {
    if (const std::string reason = notRoot(); !reason.empty()) GTEST_SKIP() << reason;
    writeBoard(boardSettings(), typicalCaller());
    ASSERT_EQ(mknod(doorPath().c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    if (const int probe = open(doorPath().c_str(), O_WRONLY | O_CLOEXEC); probe == -1) {
        GTEST_SKIP() << "the board's file system opens no device node: " << std::strerror(errno);
    } else {
        close(probe);
    }
    const RunResult result = run();
    EXPECT_EQ(result.status, 27);
    EXPECT_EQ(result.output, consoleUpTo(2, 27, doorName));
    EXPECT_EQ(
        result.errors,
        causeLine(27, doorName, "writing " + doorPath().string() + ": No space left on device"));
    EXPECT_TRUE(fs::is_character_file(doorPath()));
}

// A block device is never opened by name for reading either: a disk named as the caller
// file, as a link to it or as the device node itself, gives 75 before a byte of it is
// read, and no door file takes its bytes.
TEST_F(BoardTest, BlockDeviceAsTheCallerFileGives75AndIsNeverRead) {
    if (const std::string reason = notRoot(); !reason.empty()) GTEST_SKIP() << reason;
    const std::string losetup = installed("losetup");
    if (losetup.empty()) GTEST_SKIP() << "losetup is not installed";
    writeBoard(boardSettings(), typicalCaller());
    const fs::path image = top_ / "disk.img";
    writeFile(image, crlfLines({"DISK SECRET", "x", "DISK SECRET", "DISK SECRET", "DISK SECRET"}) +
                         std::string(65536, '\0'));
    const Probe made = attachedLoopDevice(losetup, image);
    if (!made.succeeded) GTEST_SKIP() << "losetup could not set up a loop device: " << made.output;
    const std::string device = made.output;
    struct stat info {};
    ASSERT_EQ(stat(device.c_str(), &info), 0);
    const fs::path caller = board_ / "BOARD" / "CALLINFO.BBS";
    const std::string never =
        ", which korvade never opens by name: its bytes would go into the door file";
    const struct {
        PlantedCase planted;
        std::string cause;
    } cases[] = {
        {{"link to the block device", [&] { fs::create_symlink(device, caller); }},
         caller.string() + " is a symbolic link to a block device" + never},
        {{"the block device node",
          [&] { ASSERT_EQ(mknod(caller.c_str(), S_IFBLK | 0600, info.st_rdev), 0); }},
         caller.string() + " is a block device" + never},
    };
    for (const auto& [item, cause] : cases) {
        SCOPED_TRACE(item.name);
        fs::remove(caller);
        item.plant();
        RunOptions options = onOwnDrive();
        options.traceToExit = true;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 75);
        EXPECT_EQ(result.output, consoleUpTo(1, 75, callerName));
        EXPECT_EQ(result.errors, causeLine(75, callerName, cause));
        EXPECT_FALSE(fs::exists(doorPath()));
        EXPECT_EQ(result.openAtExit, std::vector<int>{});
    }
    fs::remove(caller);
    EXPECT_EQ(std::system((losetup + " -d " + device).c_str()), 0);
}

// An existing door file with a second name (a hard link) is not written: the write would
// change the file under the other name too. 75, and both names keep their bytes.
TEST_F(BoardTest, DoorFileWithASecondNameGives75AndStaysUntouched) {
    writeBoard(boardSettings(), typicalCaller());
    const fs::path other = top_ / "elsewhere" / "NOTES";
    writeFile(other, "the other name's bytes\r\n");
    fs::create_hard_link(other, doorPath());
    struct stat before {};
    ASSERT_EQ(stat(other.c_str(), &before), 0);
    std::this_thread::sleep_for(20ms);

    const RunResult result = run();
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.output, consoleUpTo(2, 75, doorName));
    EXPECT_EQ(result.errors,
              causeLine(75, doorName,
                        doorPath().string() +
                            " has 2 hard links: writing it would change the file under its other "
                            "names too; remove the other names (find -samefile lists them)"));
    struct stat after {};
    ASSERT_EQ(stat(doorPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2U);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(readFile(other), "the other name's bytes\r\n");

    // With the second name gone, the same file is the door file again.
    fs::remove(other);
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(readFile(doorPath()), door());
}

// --- Links that another account made ----------------------------------------------------

// Accounts of the host by number: the board's own, and another one that shares the host.
// A link owned by either takes root to make (chown -h).
constexpr uid_t boardUser = 4242;
constexpr uid_t otherUser = 4343;
constexpr const char* linkSkip = "a link owned by another user takes root to make (chown -h)";

void giveTo(const fs::path& path, uid_t owner) {
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path << ": " << std::strerror(errno);
}

void linkAs(const fs::path& target, const fs::path& link, uid_t owner) {
    fs::create_symlink(target, link);
    giveTo(link, owner);
}

// The cause of a link that the owner rule refuses, in a root run.
std::string refusedLink(const fs::path& link, uid_t owner, const fs::path& target,
                        uid_t targetOwner) {
    return "symbolic link " + link.string() + " is owned by uid " + std::to_string(owner) +
           ", but what it leads to, " + target.string() + ", is owned by uid " +
           std::to_string(targetOwner) +
           ": korvade (running as uid 0) follows only links owned by root, by its own user or "
           "by the owner of what they lead to";
}

// Every name below a directory, links as links, each file with its bytes; the files of
// the runs' standard output and error left out.
std::vector<std::string> namesBelow(const fs::path& top) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        std::string line = entry.path().lexically_relative(top).string();
        if (line.starts_with("out-") || line.starts_with("err-")) continue;
        if (entry.is_symlink()) {
            line += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            line += "=" + readFile(entry.path());
        }
        names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Links of the tree, planted on a board whose tree is the board user's.
class LinkedBoardTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << linkSkip;
        remakeBoard();
    }
    void remakeBoard() {
        fs::remove_all(board_);
        fs::create_directories(board_ / "BOARD");
        fs::create_directories(board_ / "DOORS");
        writeBoard(boardSettings(), typicalCaller());
        for (const fs::path& path :
             {board_, board_ / "BOARD", board_ / "DOORS", board_ / "KORVADE.CFG", caller()}) {
            giveTo(path, boardUser);
        }
    }
    fs::path caller() const { return board_ / "BOARD" / "CALLINFO.BBS"; }
    // A copy of the caller file outside the board, owned as given.
    fs::path callerElsewhere(const fs::path& where, uid_t owner) const {
        const fs::path path = top_ / where / "CALLINFO.BBS";
        writeFile(path, callerBytes_);
        giveTo(path.parent_path(), owner);
        giveTo(path, owner);
        return path;
    }
};

// A root run over the board user's tree reads and writes only what that user could have
// written: its link to a root-only file, to the run's own environment, or on a directory
// of the door path, gives 75, and nothing is read through it or written. So does a link
// that another account made, and the board user's link at the end of the sysop's.
TEST_F(LinkedBoardTest, ARootRunFollowsNoLinkToWhatItsOwnerCouldNotWrite) {
    const fs::path shadow = top_ / "etc" / "shadow";
    const std::string shadowBytes = crlfLines({"root:$6$rootsecret", "x", "hash", "hash", "hash"});
    writeFile(shadow, shadowBytes);
    fs::permissions(shadow, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path rootOnly = top_ / "root";
    fs::create_directories(rootOnly);
    fs::permissions(rootOnly, fs::perms::owner_all);
    struct Case {
        const char* name;
        std::function<void()> plant;
        int stage;
        const char* failedName;
        std::string cause;
    };
    const Case cases[] = {
        {"caller file linked to a root-only file",
         [&] {
             fs::remove(caller());
             linkAs(shadow, caller(), boardUser);
         },
         1, callerName, refusedLink(caller(), boardUser, shadow, 0)},
        {"caller file linked to the run's environment",
         [&] {
             fs::remove(caller());
             linkAs("/proc/self/environ", caller(), boardUser);
         },
         1, callerName, refusedLink(caller(), boardUser, "/proc/self/environ", 0)},
        {"the sysop's link to the board user's link to a root-only file",
         [&] {
             fs::remove(caller());
             linkAs(shadow, board_ / "BOARD" / "hop", boardUser);
             linkAs("hop", caller(), 0);
         },
         1, callerName, refusedLink(board_ / "BOARD" / "hop", boardUser, shadow, 0)},
        {"caller directory linked by another account to the board user's",
         [&] {
             const fs::path elsewhere = callerElsewhere("bbs-board", boardUser);
             fs::remove_all(board_ / "BOARD");
             linkAs(elsewhere.parent_path(), board_ / "BOARD", otherUser);
         },
         1, callerName, refusedLink(board_ / "BOARD", otherUser, top_ / "bbs-board", boardUser)},
        {"door directory linked to a root-only directory",
         [&] {
             fs::remove_all(board_ / "DOORS");
             linkAs(rootOnly, board_ / "DOORS", boardUser);
         },
         2, doorName, refusedLink(board_ / "DOORS", boardUser, rootOnly, 0)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        remakeBoard();
        item.plant();
        const std::vector<std::string> before = namesBelow(top_);
        RunOptions options = onOwnDrive();
        options.variables = {"BOARD_SECRET=environ-secret-4242"};
        options.traceToExit = true;
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 75);
        EXPECT_EQ(result.output, consoleUpTo(item.stage, 75, item.failedName));
        EXPECT_EQ(result.errors, causeLine(75, item.failedName, item.cause));
        EXPECT_EQ(namesBelow(top_), before) << "something was written";
        EXPECT_TRUE(fs::is_empty(rootOnly));
        EXPECT_EQ(readFile(shadow), shadowBytes);
        EXPECT_EQ(result.openAtExit, std::vector<int>{});
    }
}

// The links that the sysop (root) and the board user make for themselves keep working:
// to a caller file and a door directory elsewhere, and a chain of them.
TEST_F(LinkedBoardTest, LinksOfTheSysopAndOfTheBoardUserStillWork) {
    struct Case {
        const char* name;
        std::function<void()> plant;
        fs::path doorFile;  // where the door file is made
    };
    const fs::path rootDoors = top_ / "srv" / "doors";
    const fs::path boardDoors = top_ / "bbs" / "doors";
    const Case cases[] = {
        {"the sysop's link to a caller file elsewhere",
         [&] {
             fs::remove(caller());
             linkAs(callerElsewhere("srv/wc", 0), caller(), 0);
         },
         doorPath()},
        {"the sysop's link for the door directory",
         [&] {
             fs::create_directories(rootDoors);
             fs::remove_all(board_ / "DOORS");
             linkAs(rootDoors, board_ / "DOORS", 0);
         },
         rootDoors / "dorinfo1.def"},
        {"the board user's link to its own caller file",
         [&] {
             fs::remove(caller());
             linkAs(callerElsewhere("bbs/wc", boardUser), caller(), boardUser);
         },
         doorPath()},
        {"the board user's link for the door directory",
         [&] {
             fs::create_directories(boardDoors);
             giveTo(boardDoors, boardUser);
             fs::remove_all(board_ / "DOORS");
             linkAs(boardDoors, board_ / "DOORS", boardUser);
         },
         boardDoors / "dorinfo1.def"},
        {"the board user's chain of links to its own caller file",
         [&] {
             fs::remove(caller());
             linkAs(callerElsewhere("bbs/wc", boardUser), board_ / "BOARD" / "today", boardUser);
             linkAs("today", caller(), boardUser);
         },
         doorPath()},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(top_ / "srv");
        fs::remove_all(top_ / "bbs");
        remakeBoard();
        item.plant();
        const RunResult result = run();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, consoleUpTo(2));
        EXPECT_EQ(readFile(item.doorFile), door());
    }
}

// Run as the board user, korvade follows that user's own links, also to a file of root's
// that every account may read; another account's link to the same file gives 75.
TEST_F(LinkedBoardTest, ARunAsTheBoardUserFollowsItsOwnLinks) {
    fs::permissions(top_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const AccountRun board =
        korvade::testing::asAccount(boardUser, boardUser, KORVADE_BINARY, top_);
    if (!board.unavailable.empty()) GTEST_SKIP() << board.unavailable;
    ASSERT_EQ(board.unrunnable, "");
    const fs::path rootsCaller = callerElsewhere("srv/wc", 0);
    fs::permissions(rootsCaller,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    RunOptions options = onOwnDrive();
    options.wrapper = board.wrapper;
    for (const uid_t owner : {boardUser, otherUser}) {
        SCOPED_TRACE(owner == boardUser ? "the board user's link" : "another account's link");
        remakeBoard();
        fs::remove(caller());
        linkAs(rootsCaller, caller(), owner);
        const RunResult result = run(options, board.program);
        if (owner == boardUser) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, consoleUpTo(2));
            EXPECT_EQ(readFile(doorPath()), door());
        } else {
            EXPECT_EQ(result.status, 75);
            EXPECT_EQ(result.output, consoleUpTo(1, 75, callerName));
            EXPECT_NE(result.errors.find("is owned by uid 4343, but what it leads to, " +
                                         rootsCaller.string() +
                                         ", is owned by uid 0: korvade "
                                         "(running as uid 4242)"),
                      std::string::npos)
                << result.errors;
            EXPECT_FALSE(fs::exists(doorPath()));
        }
    }
}

// Whether a process is stopped inside one of the system calls, as strace holds it.
bool stoppedInside(pid_t pid, const std::vector<long>& calls) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    return std::find(calls.begin(), calls.end(), number) != calls.end();
}

// The board user turns the caller file into a link to a root-only file while the run is
// between its lookup and its open: the open is not led there. A link turned elsewhere
// after its owners were judged is caught by what the open reached; a file that became a
// link after the lookup, by an open that follows no link. strace holds the run in the
// call on the caller file's name after which the turn does harm, and only there (the C
// library's own readlink at start-up goes by). A link turned into a file while its text
// is being read is a change too, in the words of one.
TEST_F(LinkedBoardTest, ACallerFileTurnedDuringTheRunIsNotFollowed) {
    const fs::path trace = top_ / "trace";
    if (const Wrapper strace = straced(trace, {}); !strace.unavailable.empty()) {
        GTEST_SKIP() << strace.unavailable;
    }
    const fs::path shadow = top_ / "etc" / "shadow";
    writeFile(shadow, crlfLines({"root:$6$rootsecret", "x", "hash", "hash", "hash"}));
    fs::permissions(shadow, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* name;
        bool linkedFirst;  // the caller file is the board user's link to its own file
        std::string heldIn;
        std::vector<long> calls;
        std::string cause;
        std::string heldAt = "delay_exit";  // before the call ("delay_enter") or after it
        bool turnedIntoFile = false;        // else into the link to the root-only file
    };
    const Case cases[] = {
        {"a link turned elsewhere after its owners were judged",
         true,
         "readlink,readlinkat",
         {SYS_readlink, SYS_readlinkat},
         "symbolic link " + caller().string() +
             " led to another file at the open than when its owners were judged"},
        {"a file turned into a link after its lookup",
         false,
         "getdents64",
         {SYS_getdents64},
         caller().string() + " became a symbolic link after its lookup, which never judged its "
                             "owners"},
        {"a link turned into a file while its text was read",
         true,
         "readlink,readlinkat",
         {SYS_readlink, SYS_readlinkat},
         caller().string() +
             " changed between the look and the open: it is no longer a symbolic link",
         "delay_enter",
         true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        remakeBoard();
        if (item.linkedFirst) {
            fs::remove(caller());
            linkAs(callerElsewhere("bbs/wc", boardUser), caller(), boardUser);
        }
        const fs::path turned = board_ / "BOARD" / "turned";
        if (item.turnedIntoFile) {
            writeFile(turned, callerBytes_);
            giveTo(turned, boardUser);
        } else {
            linkAs(shadow, turned, boardUser);
        }
        RunOptions options = onOwnDrive();
        // The caller file is reached through its directory's descriptor, whose calls strace
        // picks out by the directory's path.
        options.wrapper =
            straced(trace, {"-P", caller().parent_path().string(), "-e", "trace=" + item.heldIn,
                            "-e", "inject=" + item.heldIn + ":" + item.heldAt + "=1000000"})
                .command;
        options.timeLimit = 60s;
        Child child = startProgram(KORVADE_BINARY, board_, options, "turned");
        // strace stops the run briefly in every call it traces; only the held one lasts.
        std::thread turn([&] {
            std::optional<std::chrono::steady_clock::time_point> heldSince;
            awaitKorvade(child, [&](pid_t korvade) {
                if (!stoppedInside(korvade, item.calls)) {
                    heldSince.reset();
                    return false;
                }
                if (!heldSince) heldSince = std::chrono::steady_clock::now();
                return std::chrono::steady_clock::now() - *heldSince > 200ms;
            });
            fs::rename(turned, caller());
        });
        const RunResult result = finishProgram(child, options);
        turn.join();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 75);
        EXPECT_EQ(result.output, consoleUpTo(1, 75, callerName));
        EXPECT_NE(result.errors.find(causeLine(75, callerName, item.cause)), std::string::npos)
            << result.errors;
        if (item.turnedIntoFile) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(caller())))
                << "the link was not turned during the run";
        } else {
            EXPECT_EQ(fs::read_symlink(caller()), shadow)
                << "the link was not turned during the run";
        }
        EXPECT_FALSE(fs::exists(doorPath()));
    }
}

// Every entry below a directory with its bytes and its time of change, as the host keeps
// them: what a run must leave as it was.
std::vector<std::string> entriesBelow(const fs::path& top) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        std::string line = entry.path().string() + " " + std::to_string(info.st_mode) + " " +
                           std::to_string(info.st_mtim.tv_sec) + "." +
                           std::to_string(info.st_mtim.tv_nsec);
        if (entry.is_regular_file()) line += " " + readFile(entry.path());
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// What a swap attack left: the statuses of the runs, how many swaps were made, and
// whether a door file in the tree ever held the bytes of the file read outside it.
struct SwapAttack {
    std::map<int, int> statuses;
    int runs = 0;
    long swaps = 0;
    bool leaked = false;
};

// An account that may rename entries of the board's directory swaps each pair of names
// given (a directory and its link) in a loop with renameat2 and RENAME_EXCHANGE, for
// 10 s, while korvade runs again and again with the wrapper given.
SwapAttack swapWhileRunning(const fs::path& board, uid_t attacker, gid_t group,
                            const std::vector<std::pair<fs::path, fs::path>>& pairs,
                            const std::vector<std::string>& wrapper, std::string_view secret) {
    constexpr auto attackTime = std::chrono::seconds(10);
    SwapAttack attack;
    int made[2] = {-1, -1};
    if (pipe2(made, O_CLOEXEC) != 0) return attack;
    const pid_t swapper = fork();
    if (swapper == 0) {
        const gid_t groups[] = {group};
        if (setgroups(1, groups) != 0 || setgid(attacker) != 0 || setuid(attacker) != 0) _exit(1);
        const auto end = std::chrono::steady_clock::now() + attackTime;
        long swaps = 0;
        for (std::size_t at = 0; std::chrono::steady_clock::now() < end; ++at) {
            const auto& [one, other] = pairs[at % pairs.size()];
            if (renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) {
                ++swaps;
            }
        }
        (void)!write(made[1], &swaps, sizeof swaps);
        _exit(0);
    }
    close(made[1]);
    while (waitpid(swapper, nullptr, WNOHANG) == 0) {
        RunOptions options = onOwnDrive();
        options.wrapper = wrapper;
        options.timeLimit = 30s;
        const RunResult result = runProgram(KORVADE_BINARY, board, options);
        if (result.timedOut) break;
        ++attack.statuses[result.status];
        ++attack.runs;
        for (const auto& [one, other] : pairs) {
            for (const fs::path& directory : {one, other}) {
                std::error_code error;
                if (fs::is_symlink(directory, error)) continue;
                const std::string written = readFile(directory / "dorinfo1.def");
                if (written.find(secret) != std::string::npos) attack.leaked = true;
            }
        }
    }
    if (read(made[0], &attack.swaps, sizeof attack.swaps) != sizeof attack.swaps) attack.swaps = -1;
    close(made[0]);
    return attack;
}

// Where the attacker's links lead: a board directory of another account, which anyone may
// write and whose files anyone may read or write, so that only the walk keeps a run out.
void makeTarget(const fs::path& directory, uid_t owner, std::string_view secret) {
    fs::create_directories(directory);
    writeFile(directory / "CALLINFO.BBS",
              korvade::testing::CallerFile(35, [](int k) { return "field " + std::to_string(k); })
                  .name(std::string(secret) + " CALLER")
                  .bytes());
    writeFile(directory / "dorinfo1.def", "the door file of another board\r\n");
    fs::permissions(directory, fs::perms::all);
    fs::permissions(directory / "CALLINFO.BBS", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    fs::permissions(directory / "dorinfo1.def",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    for (const fs::path& path :
         {directory, directory / "CALLINFO.BBS", directory / "dorinfo1.def"}) {
        giveTo(path, owner);
    }
}

// A directory on the caller path and one on the door path are swapped with links in a
// loop while korvade runs: as root, by the board user, whose tree it is, with links to
// another account's board; and as the board user, by another account of the board's
// group, with links to the board user's own files outside the tree. No file there is
// created, changed or read (its caller's name never reaches a door file).
TEST_F(LinkedBoardTest, DirectoriesSwappedWithLinksInALoopLeadNoRunOutOfTheTree) {
    // The board user reaches its tree, and korvade where the tests keep it.
    fs::permissions(top_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path others = top_ / "others";
    const fs::path own = top_ / "own";
    makeTarget(others, otherUser, "SECRET");
    makeTarget(own, boardUser, "PRIVATE");
    const std::vector<std::pair<fs::path, fs::path>> pairs = {
        {board_ / "BOARD", board_ / "BOARDX"}, {board_ / "DOORS", board_ / "DOORSX"}};
    {
        SCOPED_TRACE("a root run, the board user swapping");
        linkAs(others, board_ / "BOARDX", boardUser);
        linkAs(others, board_ / "DOORSX", boardUser);
        const std::vector<std::string> before = entriesBelow(others);
        const SwapAttack attack =
            swapWhileRunning(board_, boardUser, boardUser, pairs, {}, "SECRET");
        EXPECT_GT(attack.swaps, 1000) << "the swaps did not run";
        EXPECT_GT(attack.runs, 10);
        EXPECT_FALSE(attack.leaked) << "a door file holds the other board's caller";
        EXPECT_EQ(entriesBelow(others), before) << "a run reached the other board";
    }
    const AccountRun board =
        korvade::testing::asAccount(boardUser, boardUser, KORVADE_BINARY, top_);
    if (!board.unavailable.empty()) GTEST_SKIP() << board.unavailable;
    ASSERT_EQ(board.unrunnable, "");
    SCOPED_TRACE("a run as the board user, another account of the board's group swapping");
    remakeBoard();
    for (const fs::path& directory : {board_, board_ / "BOARD", board_ / "DOORS"}) {
        fs::permissions(directory, fs::perms::group_write, fs::perm_options::add);
    }
    linkAs(own, board_ / "BOARDX", otherUser);
    linkAs(own, board_ / "DOORSX", otherUser);
    const std::vector<std::string> before = entriesBelow(own);
    const SwapAttack attack =
        swapWhileRunning(board_, otherUser, boardUser, pairs, board.wrapper, "PRIVATE");
    EXPECT_GT(attack.swaps, 1000) << "the swaps did not run";
    EXPECT_GT(attack.runs, 10);
    EXPECT_FALSE(attack.leaked) << "a door file holds the board user's own file";
    EXPECT_EQ(entriesBelow(own), before) << "a run reached the board user's own files";
}

// A drive variable that names another account's link, or a root whose path holds one,
// is refused for every name on the drive: 75, with the variable in the cause, and the
// check shows the refusal in its drive table.
TEST_F(LinkedBoardTest, ADriveRootThatIsAnotherAccountsLinkGives75) {
    const fs::path rootsBoard = top_ / "roots";
    fs::create_directories(rootsBoard / "WC");
    fs::create_directories(rootsBoard / "DOORS");
    fs::permissions(rootsBoard, fs::perms::owner_all);
    writeFile(rootsBoard / "KORVADE.CFG",
              crlfLines({"Varnelhollow BBS", "JO", "SYSOP", "C:\\WC\\", "C:\\DOORS\\", "1"}));
    writeFile(rootsBoard / "WC" / "CALLINFO.BBS", typicalCaller());
    const fs::path dos = top_ / "dos";
    fs::create_directories(dos);
    giveTo(dos, boardUser);
    linkAs(rootsBoard, dos / "c", boardUser);
    struct Case {
        const char* name;
        std::string variable;
        fs::path link;
    };
    const Case cases[] = {
        {"the variable names the link", "KORVADE_DRIVE_C=" + (dos / "c").string(), dos / "c"},
        {"the link is a directory above the root",
         "KORVADE_DRIVE_C=" + (dos / "c").string() + "/WC/..", dos / "c"},
    };
    const std::vector<std::string> before = entriesBelow(top_ / "roots");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = onOwnDrive();
        options.variables = {c.variable};
        options.arguments = {"C:\\KORVADE.CFG"};
        const RunResult result = run(options);
        EXPECT_EQ(result.status, 75);
        EXPECT_EQ(result.output, korvade::testing::signOnBytes() +
                                     model::errorLine(75, "C:\\KORVADE.CFG") + "\r\n");
        const std::string refusal =
            c.variable + ": " + refusedLink(c.link, boardUser, rootsBoard, 0);
        EXPECT_EQ(result.errors, causeLine(75, "C:\\KORVADE.CFG", refusal));

        options.arguments = {"--check", "C:\\KORVADE.CFG"};
        const RunResult checked = runProgram(KORVADE_BINARY, board_, options);
        EXPECT_EQ(checked.status, 75);
        EXPECT_NE(checked.output.find("\ndrive C: refused: " + refusal + "\n"), std::string::npos)
            << checked.output;
        EXPECT_EQ(checked.errors, result.errors);
    }
    EXPECT_EQ(entriesBelow(top_ / "roots"), before);
}

// A hard link to a root-only file, placed as the caller file where the kernel lets the
// board user make one (fs.protected_hardlinks 0): the run reads no file with a second
// name, 75 before a byte of it is read.
TEST_F(LinkedBoardTest, AHardLinkedCallerFileGives75) {
    const fs::path shadow = top_ / "etc" / "shadow";
    writeFile(shadow, crlfLines({"root:$6$rootsecret", "x", "hash", "hash", "hash"}));
    fs::permissions(shadow, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(caller());
    fs::create_hard_link(shadow, caller());
    RunOptions options = onOwnDrive();
    options.traceToExit = true;
    const RunResult result = run(options);
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.output, consoleUpTo(1, 75, callerName));
    EXPECT_EQ(result.errors,
              causeLine(75, callerName,
                        caller().string() +
                            " has 2 hard links: korvade reads no file that another name may hold "
                            "(a link to a file that only root may read); remove the other names "
                            "(find -samefile lists them)"));
    EXPECT_FALSE(fs::exists(doorPath()));
    EXPECT_EQ(result.openAtExit, std::vector<int>{});
}

// --- Waiting for a writer, and hang-ups -------------------------------------------------

// A FIFO as the caller file is read as any Unix reader reads one: the run waits until
// the board opens it (within the bound on reading), then takes what comes until the
// board closes it.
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
    RunOptions options = onOwnDrive();
    options.timeLimit = 30s;
    const RunResult result = run(options);
    ended = true;
    board.join();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, consoleUpTo(2));
    EXPECT_EQ(readFile(doorPath()), door());
}

// A run past its test's time limit is killed with every process under it, so that no
// korvade outlives its test: here korvade runs under strace, which SIGKILL ends without
// its tracee, and waits on a caller FIFO whose writer never comes.
TEST_F(BoardTest, ARunPastItsTimeLimitIsKilledWithTheProgramUnderItsWrapper) {
    const Wrapper strace = straced(top_ / "trace", {"-e", "trace=read"});
    if (!strace.unavailable.empty()) GTEST_SKIP() << strace.unavailable;
    writeBoard(boardSettings(), typicalCaller());
    const fs::path caller = board_ / "BOARD" / "CALLINFO.BBS";
    fs::remove(caller);
    ASSERT_EQ(mkfifo(caller.c_str(), 0644), 0);
    RunOptions options = onOwnDrive();
    options.wrapper = strace.command;
    options.timeLimit = 1s;
    Child child = startProgram(KORVADE_BINARY, board_, options, "outlived");
    const pid_t korvade = awaitKorvade(
        child, [](pid_t) { return true; }, 10s);
    ASSERT_GT(korvade, 0) << "strace started no program";
    const RunResult result = finishProgram(child, options);
    EXPECT_TRUE(result.timedOut);
    // Gone, or a zombie that its new parent has still to reap.
    const auto living = [korvade] {
        std::ifstream stat("/proc/" + std::to_string(korvade) + "/stat");
        std::string pid;
        std::string name;
        std::string state;
        return static_cast<bool>(stat >> pid >> name >> state) && state != "Z" && state != "X";
    };
    bool alive = living();
    for (auto until = std::chrono::steady_clock::now() + 5s;
         alive && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
        alive = living();
    }
    EXPECT_FALSE(alive) << "korvade, process " << korvade << ", outlived its test";
    if (alive) kill(korvade, SIGKILL);
}

// Reading the settings file and the caller file takes at most 30 seconds in all, the
// wait of a FIFO for its writer included: past that the run fails with 24 on the file
// being read and no door file is written. The runs go side by side, each on a board of
// its own, so that the test waits the 30 seconds once. The settings FIFO that gets its
// lines after 20 seconds leaves the caller FIFO 10 seconds, not 30. A FIFO whose writer
// sent bytes and never closed it says so, and counts them.
TEST_F(BoardTest, ReadingTakesAtMostThirtySecondsInAll) {
    enum class Source : std::uint8_t {
        file,
        fifoNeverWritten,
        fifoWriterHeld,
        fifoAfter20s,
        fifoLineEachSecond,  // a line a second, never closed
        fifoWithoutEnd,      // lines as fast as the run takes them, never closed
    };
    struct Case {
        const char* name;
        Source settings;
        Source caller;
        const char* callerLink;  // nullptr: none
        std::string output;
        std::string errors;  // "#" stands for a count of bytes
    };
    const std::string callerTimedOut = consoleUpTo(1, 24, callerName);
    const std::string bound =
        ": reading the settings file and the caller file may take 30 seconds in all, and ";
    const std::string noWriter =
        "this FIFO or pipe sent no byte in that time: its writer never came, or never wrote\n";
    const std::string callerCause = std::string("korvade: error 24 on ") + callerName + bound;
    const std::string stillWritten =
        "this FIFO or pipe was still being written: its writer sent # bytes and never closed "
        "it, which ends the file\n";
    const Case cases[] = {
        {"caller FIFO whose writer never comes", Source::file, Source::fifoNeverWritten, nullptr,
         callerTimedOut, callerCause + noWriter},
        {"caller FIFO whose writer never writes", Source::file, Source::fifoWriterHeld, nullptr,
         callerTimedOut, callerCause + noWriter},
        {"/dev/urandom as the caller file", Source::file, Source::file, "/dev/urandom",
         callerTimedOut,
         callerCause + "this device was still sending: a device without end, such as "
                       "/dev/urandom, is no file to read\n"},
        {"settings FIFO for 20 seconds, then a caller FIFO", Source::fifoAfter20s,
         Source::fifoNeverWritten, nullptr, callerTimedOut, callerCause + noWriter},
        {"settings FIFO whose writer never comes", Source::fifoNeverWritten, Source::file, nullptr,
         korvade::testing::signOnBytes() + model::errorLine(24, "KORVADE.CFG") + "\r\n",
         "korvade: error 24 on KORVADE.CFG" + bound + noWriter},
        {"caller FIFO whose writer sends a line a second", Source::file, Source::fifoLineEachSecond,
         nullptr, callerTimedOut, callerCause + stillWritten},
        {"caller FIFO whose writer never stops", Source::file, Source::fifoWithoutEnd, nullptr,
         callerTimedOut, callerCause + stillWritten},
    };
    const std::string settings = crlfLines(boardSettings());
    std::atomic<bool> ended{false};
    // Opens a FIFO for writing once a run holds it for reading; -1 once the runs ended.
    const auto writerOf = [&ended](const fs::path& fifo) {
        int fd = -1;
        while (!ended && (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) == -1) {
            std::this_thread::sleep_for(5ms);
        }
        return fd;
    };
    std::vector<std::thread> feeders;
    // Makes a file of the source, and the thread that feeds it where one does.
    const auto make = [&](const fs::path& path, Source source, const std::string& bytes) {
        if (source == Source::file) {
            writeFile(path, bytes);
            return;
        }
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        if (source == Source::fifoWriterHeld) {
            feeders.emplace_back([&ended, &writerOf, path] {
                const int fd = writerOf(path);
                while (!ended) std::this_thread::sleep_for(10ms);
                if (fd != -1) close(fd);
            });
        } else if (source == Source::fifoLineEachSecond || source == Source::fifoWithoutEnd) {
            const auto pause = source == Source::fifoWithoutEnd ? 1ms : 1s;
            feeders.emplace_back([&ended, &writerOf, path, pause] {
                const int fd = writerOf(path);
                if (fd == -1) return;
                // Lines of the caller file's length, without end: the run drops those
                // past line 40 and reads on. The write end is the FIFO's alone to close.
                const std::string line = "CALLER LINE\r\n";
                while (!ended) {
                    if (write(fd, line.data(), line.size()) == -1 && errno == EPIPE) break;
                    std::this_thread::sleep_for(pause);
                }
                close(fd);
            });
        } else if (source == Source::fifoAfter20s) {
            feeders.emplace_back([&writerOf, path, bytes] {
                std::this_thread::sleep_for(20s);
                const int fd = writerOf(path);
                if (fd == -1) return;
                if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                    ADD_FAILURE() << "the FIFO took not every byte";
                }
                close(fd);
            });
        }
    };
    std::vector<fs::path> boards;
    for (const Case& c : cases) {
        const fs::path board = top_ / ("slow" + std::to_string(boards.size()));
        boards.push_back(board);
        fs::create_directories(board / "BOARD");
        fs::create_directories(board / "DOORS");
        make(board / "KORVADE.CFG", c.settings, settings);
        if (c.callerLink != nullptr) {
            fs::create_symlink(c.callerLink, board / "BOARD" / "CALLINFO.BBS");
        } else {
            make(board / "BOARD" / "CALLINFO.BBS", c.caller, typicalCaller());
        }
    }

    RunOptions options = onOwnDrive();
    options.timeLimit = 90s;
    const auto start = std::chrono::steady_clock::now();
    std::vector<Child> children;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        children.push_back(
            startProgram(KORVADE_BINARY, boards[i], options, "slow" + std::to_string(i)));
    }
    std::vector<RunResult> results;
    std::vector<std::chrono::milliseconds> took;
    for (Child& child : children) {
        results.push_back(finishProgram(child, options));
        took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start));
    }
    ended = true;
    for (std::thread& feeder : feeders) feeder.join();
    for (std::size_t i = 0; i < boards.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::printf("[ bound ] %s: status %d after %lld ms\n", cases[i].name, results[i].status,
                    static_cast<long long>(took[i].count()));
        EXPECT_FALSE(results[i].timedOut);
        EXPECT_EQ(results[i].status, 24);
        EXPECT_EQ(results[i].output, cases[i].output);
        const std::string& expected = cases[i].errors;
        if (const std::size_t count = expected.find('#'); count == std::string::npos) {
            EXPECT_EQ(results[i].errors, expected);
        } else {
            const std::string& errors = results[i].errors;
            const std::string after = expected.substr(count + 1);
            const bool framed = errors.starts_with(expected.substr(0, count)) &&
                                errors.ends_with(after) && errors.size() > expected.size();
            EXPECT_TRUE(framed) << errors;
            if (framed) {
                const std::string bytes =
                    errors.substr(count, errors.size() - count - after.size());
                EXPECT_EQ(bytes.find_first_not_of("0123456789"), std::string::npos) << errors;
                EXPECT_GE(std::stoul(bytes), 2 * std::string_view("CALLER LINE\r\n").size())
                    << errors;
            }
        }
        EXPECT_TRUE(fs::is_empty(boards[i] / "DOORS"));
        EXPECT_GE(took[i], 29500ms);
    }
    // Every run ended at the bound: the last one too, 30 seconds after the start.
    EXPECT_LT(took.back(), 45s);
}

// A caller who hangs up sends the launch script's process group SIGHUP. From the cut of
// the door file to its close the terminating signals wait, so the file is written whole
// and closed before the signal ends the run. strace holds the run just after the cut.
TEST_F(BoardTest, HangUpBetweenTheCutAndTheCloseLeavesTheWholeDoorFile) {
    const Wrapper strace = straced(
        top_ / "trace", {"-e", "trace=ftruncate", "-e", "inject=ftruncate:delay_exit=2000000"});
    if (!strace.unavailable.empty()) GTEST_SKIP() << strace.unavailable;
    writeBoard(boardSettings(), typicalCaller());
    for (const int signalNumber : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        writeFile(doorPath(), "the door file of the caller before\r\n");
        RunOptions options = onOwnDrive();
        options.wrapper = strace.command;
        options.timeLimit = 60s;
        Child child = startProgram(KORVADE_BINARY, board_, options, "hang-up");
        std::thread hangUp = whenTheDoorFileIsCut(
            child, [signalNumber](pid_t korvade) { kill(korvade, signalNumber); });
        const RunResult result = finishProgram(child, options);
        hangUp.join();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, signalNumber);
        EXPECT_EQ(result.output, consoleUpTo(2));
        EXPECT_EQ(readFile(doorPath()), door());
    }
}

// Every other signal that can be held waits from the cut to the close too: one that
// ends the run ends it once the door file is closed, and a stop (SIGTSTP, Ctrl-Z) stops
// it there, not at an empty door file. strace holds the run just after the cut and
// shows where each signal acted. perl gives the run a process group of its own beside
// its parent's, as a shell gives a job, so that a stop signal stops it.
TEST_F(BoardTest, EverySignalThatCanBeHeldActsOnlyOnceTheDoorFileIsClosed) {
    const fs::path trace = top_ / "trace";
    const std::string perl = installed("perl");
    if (const Wrapper strace = straced(trace, {}); !strace.unavailable.empty()) {
        GTEST_SKIP() << strace.unavailable;
    }
    if (perl.empty()) GTEST_SKIP() << "perl is not installed";
    writeBoard(boardSettings(), typicalCaller());
    // XCPU ends a process with a core file, which neither the run nor strace may leave.
    rlimit core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    const rlimit noCore{0, core.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    for (const int signalNumber : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGTSTP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const std::string name = sigabbrev_np(signalNumber);
        const bool stop = signalNumber == SIGTSTP;
        writeFile(doorPath(), "the door file of the caller before\r\n");
        RunOptions options = onOwnDrive();
        options.wrapper = joined(straced(trace, {"-e", "trace=ftruncate,close", "-e",
                                                 "inject=ftruncate:delay_exit=1000000"})
                                     .command,
                                 {perl, "-e", "setpgrp(0, 0); exec { $ARGV[0] } @ARGV"});
        options.timeLimit = 60s;
        Child child = startProgram(KORVADE_BINARY, board_, options, "signal");
        std::thread sender = whenTheDoorFileIsCut(child, [&](pid_t korvade) {
            kill(korvade, signalNumber);
            if (!stop) return;
            // Stopped, the run goes on only when told to.
            const auto stopDeadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < stopDeadline &&
                   readFile(trace).find("--- stopped by SIGTSTP") == std::string::npos) {
                std::this_thread::sleep_for(5ms);
            }
            kill(korvade, SIGCONT);
        });
        const RunResult result = finishProgram(child, options);
        sender.join();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, stop ? 0 : signalNumber);
        if (stop) EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, consoleUpTo(2));
        EXPECT_EQ(readFile(doorPath()), door());

        // The door file's descriptor is the one cut; its close comes before the signal acts.
        const std::string calls = readFile(trace);
        const std::size_t cut = calls.find("ftruncate(");
        ASSERT_NE(cut, std::string::npos) << calls;
        const std::string fd = calls.substr(cut + 10, calls.find(',', cut) - cut - 10);
        const std::size_t closed = calls.find("close(" + fd + ")", cut);
        const std::size_t acted =
            calls.find(stop ? "--- stopped by SIGTSTP" : "+++ killed by SIG" + name, cut);
        ASSERT_NE(acted, std::string::npos) << calls;
        EXPECT_LT(closed, acted) << calls;
    }
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
}

// A door file that the run makes is empty from its making to its close, as a cut one
// is, and is held the same way: a signal that comes right after the create (strace
// holds the run there) acts once the door file is closed whole.
TEST_F(BoardTest, ASignalRightAfterTheCreateLeavesNoEmptyDoorFile) {
    const fs::path trace = top_ / "trace";
    if (const Wrapper strace = straced(trace, {}); !strace.unavailable.empty()) {
        GTEST_SKIP() << strace.unavailable;
    }
    writeBoard(boardSettings(), typicalCaller());
    fs::remove(doorPath());
    RunOptions options = onOwnDrive();
    // The create goes through the door directory's descriptor, whose calls strace picks
    // out by the directory's path.
    options.wrapper = straced(trace, {"-P", doorPath().parent_path().string(), "-e", "trace=openat",
                                      "-e", "inject=openat:delay_exit=1000000:when=1"})
                          .command;
    options.timeLimit = 60s;
    Child child = startProgram(KORVADE_BINARY, board_, options, "created");
    std::thread sender([&] {
        const pid_t korvade = awaitKorvade(child, [&](pid_t) { return fs::exists(doorPath()); });
        if (korvade > 0) kill(korvade, SIGUSR1);
    });
    const RunResult result = finishProgram(child, options);
    sender.join();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, SIGUSR1);
    EXPECT_EQ(result.output, consoleUpTo(2));
    EXPECT_EQ(readFile(doorPath()), door());
    EXPECT_NE(readFile(trace).find("O_CREAT"), std::string::npos) << readFile(trace);
}

// A launch script started with nohup, or with hang-up and interrupt ignored (`trap ''
// HUP INT`), keeps them ignored in korvade too: the terminal's guard, which catches them
// to put the terminal back, leaves an ignored signal alone. On a terminal that takes
// control sequences the guard is set up at the first clear; strace holds the run just
// after the cut, and the signals sent there act at the close. Without the trap the same
// signals end the run.
TEST_F(BoardTest, SignalsIgnoredAtTheStartStayIgnored) {
    const fs::path trace = top_ / "trace";
    if (const Wrapper strace = straced(trace, {}); !strace.unavailable.empty()) {
        GTEST_SKIP() << strace.unavailable;
    }
    writeBoard(boardSettings(), typicalCaller());
    const std::string termBefore = std::getenv("TERM") != nullptr ? std::getenv("TERM") : "";
    setenv("TERM", "xterm", 1);
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "started with HUP and INT ignored" : "started as usual");
        // A door file left from the last caller, which the run cuts; a file that the run
        // makes has nothing to cut.
        writeFile(doorPath(), "old door\r\n");
        RunOptions options = onOwnDrive();
        options.output = Output::terminal;
        options.wrapper = joined(
            {"/bin/sh", "-c", ignored ? "trap '' HUP INT; exec \"$@\"" : "exec \"$@\"", "sh"},
            straced(trace, {"-e", "trace=ftruncate", "-e", "inject=ftruncate:delay_exit=1000000"})
                .command);
        options.timeLimit = 60s;
        Child child = startProgram(KORVADE_BINARY, board_, options, "nohup");
        std::thread hangUp = whenTheDoorFileIsCut(child, [](pid_t korvade) {
            kill(korvade, SIGHUP);
            kill(korvade, SIGINT);
        });
        const RunResult result = finishProgram(child, options);
        hangUp.join();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(readFile(doorPath()), door());
        if (ignored) {
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.status, 0);
            EXPECT_NE(result.output.find("DOORS\\DORINFO1.DEF"), std::string::npos);
        } else {
            EXPECT_TRUE(result.signal == SIGHUP || result.signal == SIGINT) << result.signal;
        }
    }
    setenv("TERM", termBefore.c_str(), 1);
}

// --- Hosts without the usual devices and mounts ----------------------------------------

// In a chroot or a container without /dev/null a closed standard output stays closed;
// files still open from descriptor 3 up, so an error line met while the door file is
// open never lands in it. strace fails the cut (EIO, 57) inside the first line, which
// leaves the channel open while the error line is shown; the block that waited is then
// written at the end of the run.
TEST_F(BoardTest, WithoutDevNullNoConsoleByteLandsInTheDoorFile) {
    const Wrapper privateMounts = inPrivateMounts("mount -t tmpfs tmpfs /dev");
    if (!privateMounts.unavailable.empty()) GTEST_SKIP() << privateMounts.unavailable;
    const Wrapper strace =
        straced(top_ / "trace", {"-e", "trace=ftruncate", "-e", "inject=ftruncate:error=EIO"});
    if (!strace.unavailable.empty()) GTEST_SKIP() << strace.unavailable;
    writeBoardWithDoorOf(1500);
    // A door file left from the last caller, which the run cuts; a file that the run
    // makes has nothing to cut.
    writeFile(doorPath(), "old door\r\n");
    RunOptions options = onOwnDrive();
    // The inner shell closes standard output for korvade alone.
    options.wrapper = joined(joined(privateMounts.command, strace.command),
                             {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"});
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
    const Wrapper privateMounts = inPrivateMounts("mount --bind -o ro DOORS DOORS");
    if (!privateMounts.unavailable.empty()) GTEST_SKIP() << privateMounts.unavailable;
    const Wrapper strace = straced(trace, {"-e", "trace=sync,syncfs"});
    if (!strace.unavailable.empty()) GTEST_SKIP() << strace.unavailable;
    writeBoard(boardSettings(), typicalCaller());
    for (const bool doorExists : {true, false}) {
        SCOPED_TRACE(doorExists ? "door file there" : "door file missing");
        fs::remove(doorPath());
        if (doorExists) writeFile(doorPath(), "old door\r\n");
        RunOptions options = onOwnDrive();
        options.wrapper = joined(privateMounts.command, strace.command);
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
    RunOptions options = onOwnDrive();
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
// succeeded; a run that finds it held waits its turn, and one that waits past the 2 s of
// tries says 70 on the door file and nothing else.
TEST_F(BoardTest, FiftyRunsOnOneDoorFileNeverMixTheirLines) {
    writeBoard(boardSettings(), typicalCaller());
    int lost = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0) fs::remove(doorPath());
        std::vector<Racer> racers(50);
        std::map<std::string, std::size_t> byDoor;
        for (std::size_t i = 0; i < racers.size(); ++i) {
            // Long settings lines make every door file take blocks, so that the runs
            // overlap while they write; none is past the 252 bytes a door line may hold.
            const std::string fill(240, static_cast<char>('a' + i % 26));
            std::vector<std::string> settings = boardSettings("RUN " + std::to_string(i) + fill);
            settings[1] += fill;
            settings[2] += fill;
            racers[i].settings = crlfLines(settings);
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
    std::printf("[ concurrency ] 200 runs on one door file, %d waited past the tries with 70\n",
                lost);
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
        EXPECT_EQ(readFile(board_ / "DOORS" / model::createdHostName(name.substr(6))),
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
    const std::vector<std::string> lines = model::doorLines(read.fields, entries);
    if (model::misreadByDoorKits(lines)) {
        expected.error = 5;
        expected.output += model::errorLine(5, name) + "\r\n";
        return expected;
    }
    expected.door = model::doorFile(lines);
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
        // Caller line 2 is in no door line, so it may be as long as a line may be.
        {"caller line of 32,766 bytes", board,
         [&] { return typicalCallerFile().set(2, longest).bytes(); }, true, 0},
        {"caller line of 32,767 bytes", board,
         [&] { return typicalCallerFile().set(2, longest + "N").bytes(); }, true, 5},
        // Dropped NUL bytes count toward the longest line, so NULs alone end with 5.
        {"32,764 NULs before a short line", board,
         [] { return std::string(32764, '\0') + typicalCallerFile().name("JO").bytes(); }, true, 0},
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
        RunOptions options = onOwnDrive();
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
        bool ownDrive;  // false where the name is a host path, found on C:, the host's root
    };
    const Case cases[] = {
        {"/dev/zero as the caller file", {}, consoleUpTo(1, 5, callerName), true},
        {"/dev/zero as the settings file",
         {"/dev/zero"},
         korvade::testing::signOnBytes() + model::errorLine(5, "/DEV/ZERO") + "\r\n",
         false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RunOptions options;
        options.ownDrive = item.ownDrive;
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
        RunOptions options = onOwnDrive();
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
        RunOptions options = onOwnDrive();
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
