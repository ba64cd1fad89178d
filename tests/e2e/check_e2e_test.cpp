// korvade --check on the real binary: against a run on the same boards, and under strace
// for every call that could change a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_file.h"
#include "support/child_process.h"
#include "support/dos_text.h"
#include "support/host_tools.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using korvade::testing::AccountRun;
using korvade::testing::crlfLines;
using korvade::testing::inPrivateMounts;
using korvade::testing::joined;
using korvade::testing::readFile;
using korvade::testing::RunOptions;
using korvade::testing::runProgram;
using korvade::testing::RunResult;
using korvade::testing::straced;
using korvade::testing::Wrapper;
using korvade::testing::writeFile;
using namespace std::chrono_literals;

std::vector<std::string> boardSettings(std::string node = "1") {
    return {"Varnelhollow BBS", "JO", "SYSOP", "C:\\WC\\", "C:\\DOORS\\", std::move(node)};
}

// Node 1's caller file, 35 lines: line 35 names the node of the board's settings file.
std::string typicalCaller() {
    return korvade::testing::CallerFile(35, [](int k) { return "field " + std::to_string(k); })
        .name("JOHN SMITH")
        .city("SPRINGFIELD")
        .graphics("COLOR")
        .dataBits("8")
        .connection("ONLINE")
        .port("2")
        .speed("19200")
        .node("1")
        .bytes();
}

// The last line of a text, its line end included.
std::string lastLine(const std::string& text) {
    if (text.empty()) return {};
    return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

// Every entry below a directory with its bytes and its times of change, as the host
// keeps them.
std::vector<std::string> snapshot(const fs::path& top) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        std::ostringstream line;
        line << entry.path().string() << " mode " << info.st_mode << " size " << info.st_size
             << " mtime " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec << " ctime "
             << info.st_ctim.tv_sec << "." << info.st_ctim.tv_nsec;
        if (entry.is_regular_file()) line << " " << readFile(entry.path());
        entries.push_back(line.str());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A board on drive C:, mapped onto a directory of its own: the settings file and the
// caller file in C:\WC, which is the working directory, and the door directory C:\DOORS.
class CheckE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::permissions(top_, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        makeBoard(boardSettings());
    }

    void makeBoard(const std::vector<std::string>& settings) {
        fs::remove_all(dos_);
        fs::create_directories(dos_ / "WC");
        fs::create_directories(dos_ / "DOORS");
        writeFile(dos_ / "WC" / "NODE1.CFG", crlfLines(settings));
        writeFile(dos_ / "WC" / "CALLINFO.BBS", typicalCaller());
    }

    RunResult start(std::vector<std::string> arguments, std::vector<std::string> wrapper = {},
                    std::vector<std::string> variables = {},
                    const std::string& program = KORVADE_BINARY) {
        RunOptions options;
        options.arguments = std::move(arguments);
        options.variables = {"KORVADE_DRIVE_C=" + dos_.string()};
        options.variables.insert(options.variables.end(), variables.begin(), variables.end());
        options.wrapper = std::move(wrapper);
        options.outputDirectory = top_;
        options.timeLimit = 30s;
        RunResult result = runProgram(program, dos_ / "WC", options);
        EXPECT_FALSE(result.timedOut) << "the run did not end";
        return result;
    }
    RunResult check(std::vector<std::string> wrapper = {},
                    std::vector<std::string> variables = {}) {
        return start({"--check", "NODE1.CFG"}, std::move(wrapper), std::move(variables));
    }
    RunResult convert(std::vector<std::string> wrapper = {},
                      std::vector<std::string> variables = {}) {
        return start({"NODE1.CFG"}, std::move(wrapper), std::move(variables));
    }
    // As another account, from the copy of the program that it can reach.
    RunResult check(const AccountRun& account) {
        return start({"--check", "NODE1.CFG"}, account.wrapper, {}, account.program);
    }
    RunResult convert(const AccountRun& account) {
        return start({"NODE1.CFG"}, account.wrapper, {}, account.program);
    }

    fs::path doorFile() const { return dos_ / "DOORS" / "dorinfo1.def"; }

    const korvade::testing::ScratchDirectory scratch_{
        korvade::testing::ScratchDirectory::inTemporaryDirectory("kc")};
    const fs::path top_ = scratch_.path();
    const fs::path dos_ = top_ / "dos";
};

TEST_F(CheckE2eTest, AGoodBoardIsShownWholeAndLeftAsItWas) {
    const std::vector<std::string> before = snapshot(dos_);
    const RunResult result = check();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(snapshot(dos_), before);
    const std::string doors = (dos_ / "DOORS").string();
    const std::string wc = (dos_ / "WC").string();
    EXPECT_EQ(result.output.substr(result.output.find('\n') + 1),
              "drive C: " + dos_.string() +
                  "\n"
                  "current drive: C:\n"
                  "current directory: C:\\WC\n"
                  "settings file: NODE1.CFG\n"
                  "  DOS path: C:\\WC\\NODE1.CFG\n"
                  "  host path: " +
                  wc +
                  "/NODE1.CFG\n"
                  "caller file: C:\\WC\\CALLINFO.BBS\n"
                  "  DOS path: C:\\WC\\CALLINFO.BBS\n"
                  "  host path: " +
                  wc +
                  "/CALLINFO.BBS\n"
                  "node: \"1\" (settings line 6)\n"
                  "door file: C:\\DOORS\\DORINFO1.DEF\n"
                  "  DOS path: C:\\DOORS\\DORINFO1.DEF\n"
                  "  host path: " +
                  doors +
                  "/dorinfo1.def\n"
                  "  the user may make files in its directory\n"
                  "  would be created\n"
                  "  not foreseen: a full disk or a quota, a file made there after this check\n"
                  "door line  1: Varnelhollow BBS\n"
                  "door line  2: JO\n"
                  "door line  3: SYSOP\n"
                  "door line  4: 2\n"
                  "door line  5: 19200 BAUD,N,8,1\n"
                  "door line  6: 0\n"
                  "door line  7: JOHN\n"
                  "door line  8: SMITH\n"
                  "door line  9: SPRINGFIELD\n"
                  "door line 10: 1\n"
                  "door line 11: field 4\n"
                  "door line 12: field 5\n");
    EXPECT_TRUE(result.output.starts_with("user: ")) << result.output;
    // Root passes what the board's user may be refused: the first line says so.
    const std::string asRoot =
        ": this check runs as root, and the board's user may be refused what root is allowed: "
        "run it as the board's user (runuser -u USER -- korvade --check ...)\n";
    const std::string firstLine = result.output.substr(0, result.output.find('\n') + 1);
    EXPECT_EQ(firstLine.ends_with(asRoot), geteuid() == 0) << firstLine;
}

// Lets go of what a case holds while both runs are made.
using Release = std::function<void()>;

// A case of the setup, and whatever it must hold while both runs are made (a lock).
struct ParityCase {
    const char* name;
    std::function<void()> setUp;
    int status;
    // The check asks a lock once, where the run tries it again for 2 s: its cause says
    // so. Every other failure is the run's own, cause and all.
    bool lockAskedOnce = false;
    std::function<Release()> holdWhileRunning = [] { return Release([] {}); };
};

// Up to the door file's open, a check gives the number the run gives, on the same file,
// and leaves the board as it was.
TEST_F(CheckE2eTest, ACheckEndsAsTheRunEndsOnTheSameBoard) {
    const fs::path doors = dos_ / "DOORS";
    const fs::path door = doorFile();
    const auto withSettings = [this](std::vector<std::string> lines) {
        return [this, lines] { writeFile(dos_ / "WC" / "NODE1.CFG", crlfLines(lines)); };
    };
    auto fiveLines = boardSettings();
    fiveLines.pop_back();
    auto callerInNowc = boardSettings();
    callerInNowc[3] = "C:\\NOWC\\";
    auto doorsOnD = boardSettings();
    doorsOnD[4] = "D:\\DOORS\\";
    const auto holdOn = [](fs::path path, int lock) {
        return [path, lock]() -> Release {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || flock(fd, lock | LOCK_NB) != 0) ADD_FAILURE() << "no lock on " << path;
            return [fd] { close(fd); };
        };
    };
    // A record lock belongs to its process, which loses it when it closes any descriptor
    // of the file: the holder is a child of its own, which the test's reads cannot free.
    const auto recordLockOn = [](fs::path path) {
        return [path]() -> Release {
            int ready[2];
            int release[2];
            if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return [] {};
            const pid_t holder = fork();
            if (holder == 0) {
                close(ready[0]);
                close(release[1]);
                const int fd = open(path.c_str(), O_RDWR);
                struct flock region {};
                region.l_type = F_WRLCK;
                region.l_whence = SEEK_SET;
                const char locked = fd >= 0 && fcntl(fd, F_SETLK, &region) == 0 ? 'y' : 'n';
                (void)!write(ready[1], &locked, 1);
                char ignored = 0;
                (void)!read(release[0], &ignored, 1);
                _exit(0);
            }
            close(ready[1]);
            close(release[0]);
            char locked = 'n';
            if (read(ready[0], &locked, 1) != 1 || locked != 'y') ADD_FAILURE() << "no lock";
            close(ready[0]);
            return [holder, release] {
                close(release[1]);
                waitpid(holder, nullptr, 0);
            };
        };
    };
    const auto ofdLockOn = [](fs::path path) {
        return [path]() -> Release {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct flock region {};
            region.l_type = F_RDLCK;
            region.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, F_OFD_SETLK, &region) != 0) ADD_FAILURE() << "no lock";
            return [fd] { close(fd); };
        };
    };
    const auto oldDoor = [door] { writeFile(door, "old door\r\n"); };

    const std::vector<ParityCase> cases = {
        {"a door file to create", [] {}, 0},
        {"a door file to rewrite", oldDoor, 0},
        {"settings file missing", [this] { fs::remove(dos_ / "WC" / "NODE1.CFG"); }, 53},
        {"settings file of five lines", withSettings(fiveLines), 62},
        {"caller file missing", [this] { fs::remove(dos_ / "WC" / "CALLINFO.BBS"); }, 53},
        {"caller directory missing", withSettings(callerInNowc), 76},
        {"door directory missing", [doors] { fs::remove_all(doors); }, 76},
        {"door directory a file",
         [doors] {
             fs::remove_all(doors);
             writeFile(doors, "x");
         },
         76},
        {"door directory on an unmapped drive", withSettings(doorsOnD), 76},
        {"door directory twice, in two cases", [this] { fs::create_directories(dos_ / "doors"); },
         76},
        {"door file twice, in two cases",
         [door, doors] {
             writeFile(door, "a\r\n");
             writeFile(doors / "DORINFO1.DEF", "b\r\n");
         },
         75},
        {"door file read-only",
         [door] {
             writeFile(door, "old\r\n");
             fs::permissions(door, fs::perms::owner_read | fs::perms::group_read);
         },
         75},
        {"door file a FIFO", [door] { ASSERT_EQ(mkfifo(door.c_str(), 0666), 0); }, 75},
        {"door file a link",
         [this, door] {
             writeFile(top_ / "elsewhere", "x");
             fs::create_symlink(top_ / "elsewhere", door);
         },
         75},
        {"door file with a second name",
         [this, door] {
             writeFile(door, "old\r\n");
             fs::create_hard_link(door, top_ / "second");
         },
         75},
        {"caller file a link that another account made, for root; its own, for others",
         [this] {
             const fs::path caller = dos_ / "WC" / "CALLINFO.BBS";
             fs::rename(caller, top_ / "CALLER");
             fs::create_symlink(top_ / "CALLER", caller);
             if (geteuid() == 0) ASSERT_EQ(lchown(caller.c_str(), 65534, 65534), 0);
         },
         geteuid() == 0 ? 75 : 0},
        {"caller file of 30 lines",
         [this] {
             const std::string caller = typicalCaller();
             std::size_t end = 0;
             for (int line = 0; line < 30; ++line) end = caller.find("\r\n", end) + 2;
             writeFile(dos_ / "WC" / "CALLINFO.BBS", caller.substr(0, end));
         },
         62},
        {"caller file that a Ctrl-Z typed into the city ends",
         [this] {
             std::string caller = typicalCaller();
             caller.replace(caller.find("SPRINGFIELD"), 6, "SPRI\x1AG");
             writeFile(dos_ / "WC" / "CALLINFO.BBS", caller);
         },
         62},
        {"caller file missing beside a leftover",
         [this] { fs::rename(dos_ / "WC" / "CALLINFO.BBS", dos_ / "WC" / "CALLINFO.BBS~"); }, 53},
        {"node that leaves the door directory", withSettings(boardSettings("\\..\\X")), 64},
        {"node from a caller line 35 that names the door file", withSettings(boardSettings("0")),
         0},
        {"door file held by flock", oldDoor, 70, true, holdOn(door, LOCK_SH)},
        {"door file held by a record lock", oldDoor, 70, true, recordLockOn(door)},
        {"door file held by an open-file-description lock", oldDoor, 70, true, ofdLockOn(door)},
        {"caller file held by flock", [] {}, 70, false,
         holdOn(dos_ / "WC" / "CALLINFO.BBS", LOCK_EX)},
    };
    for (const ParityCase& c : cases) {
        SCOPED_TRACE(c.name);
        makeBoard(boardSettings());
        c.setUp();
        const Release release = c.holdWhileRunning();
        const std::vector<std::string> before = snapshot(dos_);
        const RunResult checked = check();
        EXPECT_EQ(snapshot(dos_), before) << "the check changed the board";
        const RunResult converted = convert();
        release();
        EXPECT_EQ(checked.status, c.status) << checked.output;
        EXPECT_EQ(converted.status, c.status) << converted.output;
        EXPECT_EQ(checked.output.find('\r'), std::string::npos) << "a CR on the check's output";
        if (c.status != 0) {
            std::string runLine = lastLine(converted.output);
            runLine.erase(runLine.size() - 2, 1);
            EXPECT_EQ(lastLine(checked.output), runLine);
            // One cause line, on the file of the error line.
            const std::string head = "korvade: error " + std::to_string(c.status) + " on " +
                                     runLine.substr(runLine.find(" file ") + 6);
            EXPECT_TRUE(checked.errors.starts_with(head.substr(0, head.size() - 2) + ": "))
                << checked.errors;
            EXPECT_EQ(std::count(checked.errors.begin(), checked.errors.end(), '\n'), 1);
            if (!c.lockAskedOnce) EXPECT_EQ(checked.errors, converted.errors);
        } else {
            EXPECT_EQ(checked.errors, "");
        }
    }
}

// What a run gets through and a check notes: a node that caller line 35 contradicts, a
// directory found only by the 8.3 form of its long host name, and a caller file written
// long before the check. The run converts and says nothing of them.
TEST_F(CheckE2eTest, TheNotesOfACheckAndTheRunsQuiet) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> notes;  // each with the line before it, one note each
    };
    const std::string wc = (dos_ / "WC").string();
    const std::vector<Case> cases = {
        {"a copied settings file",
         [this] { writeFile(dos_ / "WC" / "NODE1.CFG", crlfLines(boardSettings("2"))); },
         {"node: \"2\" (settings line 6)\n"
          "  note: caller line 35 says node 1, settings line 6 is node 2: is this a copy of "
          "another node's settings, with line 4 still naming that node's directory?\n"}},
        {"long directory names",
         [this] {
             auto settings = boardSettings();
             settings[3] = "C:\\WILDCATBOARD\\";
             settings[4] = "C:\\DOORS\\TRADEWARS\\";
             writeFile(dos_ / "WC" / "NODE1.CFG", crlfLines(settings));
             fs::create_directories(dos_ / "DOORS" / "tradewars");
             writeFile(dos_ / "wildcatboard" / "CALLINFO.BBS", typicalCaller());
         },
         {"  host path: " + (dos_ / "wildcatboard" / "CALLINFO.BBS").string() +
              "\n  note: " + (dos_ / "wildcatboard").string() +
              " answered only by its 8.3 form WILDCATB.OAR: a DOS emulator gives that entry "
              "another name (WILDCA~1), so a DOS board cannot reach it by the name korvade "
              "used; fine for a native board\n",
          "  DOS path: C:\\DOORS\\TRADEWAR.S\\DORINFO1.DEF\n  host path: " +
              (dos_ / "DOORS" / "tradewars" / "dorinfo1.def").string() +
              "\n  note: " + (dos_ / "DOORS" / "tradewars").string() +
              " answered only by its 8.3 form TRADEWAR.S: a DOS emulator gives that entry "
              "another name (TRADEW~1), so a DOS door cannot reach it by the name korvade used; "
              "fine for a native door\n"}},
        {"an old caller file",
         [this] {
             fs::last_write_time(dos_ / "WC" / "CALLINFO.BBS",
                                 fs::file_time_type::clock::now() - 3h);
         },
         {"  host path: " + wc +
          "/CALLINFO.BBS\n  note: last written 3 hours ago: the board writes the caller file "
          "just before each door, so this one is an earlier caller's, or the board writes it "
          "elsewhere (settings line 4)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeBoard(boardSettings());
        c.arrange();
        const RunResult checked = check();
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_EQ(checked.errors, "");
        for (const std::string& note : c.notes) {
            EXPECT_NE(checked.output.find(note), std::string::npos) << checked.output;
        }
        std::size_t noteLines = 0;
        for (std::size_t at = 0; (at = checked.output.find("  note: ", at)) != std::string::npos;
             ++at) {
            ++noteLines;
        }
        EXPECT_EQ(noteLines, c.notes.size()) << checked.output;
        const RunResult converted = convert();
        EXPECT_EQ(converted.status, 0) << converted.output;
        EXPECT_EQ(converted.errors, "");
    }
}

// A settings file named on the command line answers by the 8.3 form of a long host name,
// as in the run; a fixed name answers only by itself.
TEST_F(CheckE2eTest, ASettingsFileIsFoundByTheNamesTheRunFindsItBy) {
    fs::rename(dos_ / "WC" / "NODE1.CFG", dos_ / "WC" / "node1.conf");
    const RunResult checked = start({"--check", "node1.conf"});
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("settings file: NODE1.CONF\n"
                                  "  DOS path: C:\\WC\\NODE1.CON\n"
                                  "  host path: " +
                                  (dos_ / "WC" / "node1.conf").string() + "\n"),
              std::string::npos)
        << checked.output;
    EXPECT_EQ(start({"node1.conf"}).status, 0);

    fs::rename(dos_ / "WC" / "node1.conf", dos_ / "WC" / "korvade.cfg~");
    EXPECT_EQ(start({"--check"}).status, 53);
    EXPECT_EQ(start({}).status, 53);
}

// A settings file typed long (node1.config) is cut to NODE1.CON; an entry planted under
// the cut form beside it is its twin, which the run refuses and the check shows alike.
// The cut form typed as it stands, and the long name alone, are read as ever.
TEST_F(CheckE2eTest, APlantedCutFormBesideALongSettingsFileIsATwin) {
    const fs::path wc = dos_ / "WC";
    fs::rename(wc / "NODE1.CFG", wc / "node1.config");
    fs::copy_file(wc / "node1.config", wc / "node1.con");
    const std::string twins = "2 entries in " + wc.string() +
                              " answer to NODE1.CON: node1.con, node1.config; a DOS name must "
                              "name exactly one";
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "the check" : "the run");
        const RunResult result =
            check ? start({"--check", "node1.config"}) : start({"node1.config"});
        EXPECT_EQ(result.status, 75) << result.output << result.errors;
        EXPECT_NE(result.errors.find(twins), std::string::npos) << result.errors;
        EXPECT_FALSE(fs::exists(doorFile()));
    }
    EXPECT_EQ(start({"--check", "node1.con"}).status, 0);
    EXPECT_EQ(start({"node1.con"}).status, 0);
    fs::remove(doorFile());
    fs::remove(wc / "node1.con");
    EXPECT_EQ(start({"--check", "node1.config"}).status, 0);
    EXPECT_EQ(start({"node1.config"}).status, 0);
}

// The board's own account, which the check is for: what root may do, it may not.
TEST_F(CheckE2eTest, AsTheBoardsUserTheCheckMeetsItsRefusals) {
    const AccountRun nobody = korvade::testing::asAccount(65534, 65534, KORVADE_BINARY, top_);
    if (!nobody.unavailable.empty()) GTEST_SKIP() << nobody.unavailable;
    ASSERT_EQ(nobody.unrunnable, "");
    const fs::path doors = dos_ / "DOORS";
    const fs::path door = doorFile();
    struct Case {
        const char* name;
        std::function<void()> setUp;
        int status;  // the check's: 1 where it could not judge what the run meets
        std::string saying;
        int runStatus = status;
    };
    const std::vector<Case> cases = {
        {"a door directory the user may not write", [] {}, 75, ""},
        {"a door file the user may not write", [door] { writeFile(door, "old\r\n"); }, 75, ""},
        {"a door directory the user may write", [doors] { fs::permissions(doors, fs::perms::all); },
         0, "  the user may make files in its directory\n"},
        {"a door file the user may write but not read",
         [door] {
             writeFile(door, "old\r\n");
             fs::permissions(door, fs::perms::owner_write | fs::perms::others_write);
         },
         1,
         "  its locks and flags were not asked: it cannot be opened for reading (Permission "
         "denied)\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeBoard(boardSettings());
        c.setUp();
        const std::vector<std::string> before = snapshot(dos_);
        const RunResult checked = check(nobody);
        EXPECT_EQ(snapshot(dos_), before) << "the check changed the board";
        const RunResult converted = convert(nobody);
        EXPECT_EQ(checked.status, c.status) << checked.output;
        EXPECT_EQ(converted.status, c.runStatus) << converted.output;
        EXPECT_TRUE(checked.output.starts_with("user: nobody (uid 65534, gid 65534)\n") ||
                    checked.output.starts_with("user: uid 65534, gid 65534\n"))
            << checked.output;
        EXPECT_NE(checked.output.find(c.saying), std::string::npos) << checked.output;
        // The run's own refusal, in the run's words.
        if (c.runStatus != 0) EXPECT_EQ(checked.errors, converted.errors);
    }
}

// A read-only file system refuses the write however the permission bits stand: 70, which
// the check finds as the run does.
TEST_F(CheckE2eTest, AReadOnlyDoorDirectoryGives70AsInTheRun) {
    const std::string doors = (dos_ / "DOORS").string();
    const Wrapper privateMounts =
        inPrivateMounts("mount --bind -o ro '" + doors + "' '" + doors + "'");
    if (!privateMounts.unavailable.empty()) GTEST_SKIP() << privateMounts.unavailable;
    const std::vector<std::string>& readOnly = privateMounts.command;
    for (const bool doorExists : {false, true}) {
        SCOPED_TRACE(doorExists ? "door file there" : "door file missing");
        makeBoard(boardSettings());
        if (doorExists) writeFile(doorFile(), "old\r\n");
        const RunResult checked = check(readOnly);
        const RunResult converted = convert(readOnly);
        EXPECT_EQ(checked.status, 70) << checked.output;
        EXPECT_EQ(converted.status, 70) << converted.output;
        EXPECT_EQ(checked.errors, converted.errors);
    }
}

// A FIFO, a socket or a device would hand a read the board's data: a check names such a
// settings or caller file and does not open it, so that it neither waits for a writer nor
// takes what comes.
TEST_F(CheckE2eTest, AFifoIsNamedAndNeverOpened) {
    const fs::path caller = dos_ / "WC" / "CALLINFO.BBS";
    const fs::path settings = dos_ / "WC" / "NODE1.CFG";
    for (const fs::path& fifo : {caller, settings}) {
        SCOPED_TRACE(fifo.filename().string());
        makeBoard(boardSettings());
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const RunResult checked = check();
        // It did not see what a run would read: 1, which no run gives.
        EXPECT_EQ(checked.status, 1);
        EXPECT_NE(checked.output.find("  host path: " + fifo.string() +
                                      "\n  not read: a FIFO, which a read would take the "
                                      "board's data from\n"),
                  std::string::npos)
            << checked.output;
        EXPECT_EQ(checked.output.find("door line "), std::string::npos);
        // Nobody holds the FIFO open for reading: a writer that does not wait finds none.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(writer, -1);
        if (writer >= 0) close(writer);
    }
}

// Only "--check" alone or followed by a blank asks for a check; the name after it follows
// the command-tail rule.
TEST_F(CheckE2eTest, TheCheckIsAskedOnlyByItsWord) {
    fs::rename(dos_ / "WC" / "NODE1.CFG", dos_ / "WC" / "KORVADE.CFG");
    EXPECT_EQ(start({"--check"}).status, 0);
    const RunResult twoBlanks = start({"--check  korvade.cfg"});
    EXPECT_EQ(twoBlanks.status, 0);
    EXPECT_NE(twoBlanks.output.find("settings file: KORVADE.CFG\n"), std::string::npos)
        << twoBlanks.output;
    const RunResult glued = start({"--checkx"});
    EXPECT_EQ(glued.status, 53);
    EXPECT_NE(glued.output.find("ERROR  53 occurred on file --CHECKX \r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(doorFile()));
}

// What strace saw of the calls that could change a file.
struct TracedCalls {
    std::vector<std::string> opensForWriting;
    std::vector<std::string> writesToFiles;
    std::vector<std::string> changes;  // a cut, a removal, a rename, a new directory ...
    // An exclusive lock on any file, and any lock on the door file. The files read take
    // the run's shared locks.
    std::vector<std::string> locksTaken;
};

// A write is to a file when its descriptor came from an open of the trace and was not
// closed since; the sanitizers' runtime writes to pipes of its own.
TracedCalls tracedCalls(const std::string& trace) {
    TracedCalls calls;
    std::set<std::string> fileDescriptors;
    std::set<std::string> doorDescriptors;
    const auto descriptorOf = [](const std::string& line, const std::string& call) {
        return line.substr(call.size() + 1, line.find(',') - call.size() - 1);
    };
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::string call = line.substr(0, line.find('('));
        if (call == "open" || call == "openat" || call == "openat2" || call == "creat") {
            const std::size_t flags = line.find("O_", line.find('"', line.find('"') + 1));
            const std::string rest = flags == std::string::npos ? "" : line.substr(flags);
            if (call == "creat" || rest.find("O_WRONLY") != std::string::npos ||
                rest.find("O_RDWR") != std::string::npos ||
                rest.find("O_CREAT") != std::string::npos ||
                rest.find("O_TRUNC") != std::string::npos) {
                calls.opensForWriting.push_back(line);
            }
            const std::size_t result = line.rfind("= ");
            if (result != std::string::npos) {
                fileDescriptors.insert(line.substr(result + 2));
                if (line.find("dorinfo1.def\"") != std::string::npos) {
                    doorDescriptors.insert(line.substr(result + 2));
                }
            }
        } else if (call == "close") {
            const std::string fd = line.substr(call.size() + 1, line.find(')') - call.size() - 1);
            fileDescriptors.erase(fd);
            doorDescriptors.erase(fd);
        } else if (call == "write" || call == "writev" || call.starts_with("pwrite")) {
            const std::string fd = line.substr(call.size() + 1, line.find(',') - call.size() - 1);
            if (fileDescriptors.contains(fd)) calls.writesToFiles.push_back(line);
        } else if (call == "flock" || call == "fcntl") {
            const bool locks = call == "flock" || line.find("SETLK") != std::string::npos;
            const bool exclusive = line.find("LOCK_EX") != std::string::npos ||
                                   line.find("F_WRLCK") != std::string::npos;
            if (locks && (exclusive || doorDescriptors.contains(descriptorOf(line, call)))) {
                calls.locksTaken.push_back(line);
            }
        } else if (!call.empty() && line.find('(') != std::string::npos) {
            calls.changes.push_back(line);
        }
    }
    return calls;
}

// Under strace: no open for writing or making, no write but to standard output and
// error, none of the calls that cut, remove, rename or make an entry, and no lock taken,
// not even for a moment, which a run started meanwhile would meet; the door directory's
// and the door file's times stay as they were.
TEST_F(CheckE2eTest, TheCheckOpensNothingForWritingAndChangesNoTime) {
    const fs::path trace = top_ / "trace";
    const Wrapper traced = straced(
        trace, {"-e",
                "trace=open,openat,openat2,creat,close,write,writev,pwrite64,pwritev,pwritev2,"
                "ftruncate,truncate,unlink,unlinkat,rename,renameat,renameat2,mkdir,"
                "mkdirat,rmdir,link,linkat,symlink,symlinkat,mknod,mknodat,chmod,fchmod,"
                "fchmodat,chown,fchown,fchownat,lchown,utimensat,utimes,futimesat,"
                "fallocate,flock,fcntl"});
    if (!traced.unavailable.empty()) GTEST_SKIP() << traced.unavailable;
    const std::vector<std::string>& strace = traced.command;
    const fs::path doors = dos_ / "DOORS";
    struct Case {
        const char* name;
        std::function<int()> setUp;  // gives a descriptor to close after the check, or -1
        int status;
    };
    const std::vector<Case> cases = {
        {"door file to create", [] { return -1; }, 0},
        {"door file to rewrite",
         [this] {
             writeFile(doorFile(), "old door\r\n");
             return -1;
         },
         0},
        {"door file held by another process",
         [this] {
             writeFile(doorFile(), "old door\r\n");
             const int fd = open(doorFile().c_str(), O_RDONLY | O_CLOEXEC);
             flock(fd, LOCK_SH);
             return fd;
         },
         70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeBoard(boardSettings());
        const int held = c.setUp();
        // Apart from the setup's times, so that a change made by the check would show.
        std::this_thread::sleep_for(20ms);
        struct stat doorsBefore {};
        struct stat doorBefore {};
        ASSERT_EQ(stat(doors.c_str(), &doorsBefore), 0);
        const bool doorExists = stat(doorFile().c_str(), &doorBefore) == 0;
        const RunResult checked = check(strace);
        if (held >= 0) close(held);
        EXPECT_EQ(checked.status, c.status) << checked.output;
        const TracedCalls calls = tracedCalls(readFile(trace));
        EXPECT_EQ(calls.opensForWriting, std::vector<std::string>{});
        EXPECT_EQ(calls.writesToFiles, std::vector<std::string>{});
        EXPECT_EQ(calls.changes, std::vector<std::string>{});
        EXPECT_EQ(calls.locksTaken, std::vector<std::string>{});
        EXPECT_NE(readFile(trace).find("write(1, "), std::string::npos) << "no report was traced";

        struct stat doorsAfter {};
        ASSERT_EQ(stat(doors.c_str(), &doorsAfter), 0);
        EXPECT_EQ(doorsAfter.st_mtim.tv_nsec, doorsBefore.st_mtim.tv_nsec);
        EXPECT_EQ(doorsAfter.st_mtim.tv_sec, doorsBefore.st_mtim.tv_sec);
        EXPECT_EQ(doorsAfter.st_ctim.tv_nsec, doorsBefore.st_ctim.tv_nsec);
        EXPECT_EQ(doorsAfter.st_ctim.tv_sec, doorsBefore.st_ctim.tv_sec);
        struct stat doorAfter {};
        EXPECT_EQ(stat(doorFile().c_str(), &doorAfter) == 0, doorExists);
        if (doorExists) {
            EXPECT_EQ(doorAfter.st_mtim.tv_nsec, doorBefore.st_mtim.tv_nsec);
            EXPECT_EQ(doorAfter.st_ctim.tv_nsec, doorBefore.st_ctim.tv_nsec);
            EXPECT_EQ(doorAfter.st_atim.tv_nsec, doorBefore.st_atim.tv_nsec);
            EXPECT_EQ(readFile(doorFile()), "old door\r\n");
        }
    }
}

// An append-only or immutable door file passes every permission bit, root's too, and
// refuses the run's open with EPERM: the run's cause names the flag, and the check
// predicts the same 75 with the same cause (faccessat passes an append-only file).
TEST_F(CheckE2eTest, AnAppendOnlyOrImmutableDoorFileGives75NamingTheFlag) {
    if (geteuid() != 0) GTEST_SKIP() << "chattr needs root";
    struct Case {
        const char* flag;
        const char* named;
    };
    const std::vector<Case> cases = {
        {"a", "it is append-only (chattr +a), which lets no program rewrite it, root included"},
        {"i", "it is immutable (chattr +i), which lets no program change it, root included"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        makeBoard(boardSettings());
        writeFile(doorFile(), "old door\r\n");
        const std::string set =
            "chattr +" + std::string(c.flag) + " '" + doorFile().string() + "' 2>/dev/null";
        if (std::system(set.c_str()) != 0) {
            GTEST_SKIP() << "the file system under " << doorFile()
                         << " keeps no inode flags (tmpfs, or no chattr): the flag's cause is "
                            "not tried";
        }
        const std::string unset =
            "chattr -" + std::string(c.flag) + " '" + doorFile().string() + "'";
        const RunResult checked = check();
        const RunResult converted = convert();
        EXPECT_EQ(std::system(unset.c_str()), 0);
        EXPECT_EQ(checked.status, 75) << checked.output;
        EXPECT_EQ(converted.status, 75) << converted.output;
        EXPECT_NE(converted.errors.find("cannot open for writing " + doorFile().string() +
                                        ": Operation not permitted: " + c.named),
                  std::string::npos)
            << converted.errors;
        EXPECT_NE(converted.errors.find("lsattr -d " + doorFile().string()), std::string::npos);
        EXPECT_EQ(checked.errors, converted.errors);
        EXPECT_EQ(checked.output.find("  the user may write it\n"), std::string::npos)
            << checked.output;
        EXPECT_EQ(readFile(doorFile()), "old door\r\n");
    }
}

}  // namespace
