// The cause line on standard error, on the built binary: what each failure says in host
// terms, beside the error line on standard output, which stays as it was; the warnings of
// the environment; and a standard error that fails changes nothing.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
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
using korvade::testing::crlfLines;
using korvade::testing::ErrorOutput;
using korvade::testing::readFile;
using korvade::testing::RunOptions;
using korvade::testing::runProgram;
using korvade::testing::RunResult;
using korvade::testing::writeFile;

// These two names repeat the default directories of settingsWith with the file name put straight
// after the backslash. Most expected texts use them, so a change to either default there needs the
// same change here.
constexpr const char* callerName = "BOARD\\CALLINFO.BBS";
constexpr const char* doorName = "DOORS\\DORINFO1.DEF";
// A std::string and not a character array, because the expected texts join it to string literals
// with +, which two plain arrays do not allow.
const std::string notAVariable =
    " is not a variable korvade reads (the drives are KORVADE_DRIVE_A to KORVADE_DRIVE_Z)";

// Gives the six lines of KORVADE.CFG in order. Both directories carry their own ending, because
// the program puts the file name directly behind them: "BOARD\" gives BOARD\CALLINFO.BBS, and
// "PIPE:" gives PIPE:DORINFO1.DEF. ResourceLimitsGiveTheHostsReason replaces the first three
// entries by index, so their places matter.
std::vector<std::string> settingsWith(std::string callerDir = "BOARD\\",
                                      std::string doorDir = "DOORS\\") {
    return {"Varnelhollow BBS", "JO", "SYSOP", std::move(callerDir), std::move(doorDir), "1"};
}

// The console of a run up to a stage (0: the sign-on box; 1: and the reading line; 2: and
// the creating line), then the error line, unchanged by the cause line.
std::string consoleUpTo(int stage, unsigned error, std::string_view failedName,
                        std::string_view caller = callerName) {
    // The stages add up: stage 2 with error 75 gives the box, the reading line, the creating line
    // and then the error line. The creating line is fixed to doorName, so the cases with another
    // door name, such as PIPE:, put their console together by hand.
    std::string out = korvade::testing::signOnBytes();
    if (stage >= 1) out += model::namedLine("reading ", caller);
    if (stage >= 2) out += model::namedLine("creating ", doorName);
    // Error 0 stands for a run without an error line. The model's error line comes without a line
    // end, so CR LF is added here.
    if (error != 0) out += model::errorLine(error, failedName) + "\r\n";
    return out;
}

// The drives of a run: the board as the test drive's root beside the case's variables, the
// case's variables alone (where the case maps C: and so chooses the current drive), or no
// drive variable at all.
enum class Drives { own, asGiven, none };

// A board in a directory of its own under a short name: the working directory run/, the
// caller file in BOARD/, the door directory DOORS/.
class CauseTest : public ::testing::Test {
  protected:
    // Runs once before each test, and again by hand before each case of the table. It therefore
    // has to work on a board that was just deleted as well as on a new one, and it leaves top_
    // itself in place.
    void SetUp() override {
        fs::create_directories(board_ / "BOARD");
        fs::create_directories(board_ / "DOORS");
        // Open to every account, for the runs as nobody.
        fs::permissions(top_, fs::perms::all);
        // This comes after the directories are made, since the caller file goes into BOARD/.
        writeBoard(settingsWith());
    }

    void writeBoard(const std::vector<std::string>& settings) const {
        writeFile(board_ / "KORVADE.CFG", crlfLines(settings));
        writeFile(
            board_ / "BOARD" / "CALLINFO.BBS",
            korvade::testing::CallerFile(36).name("JOHN SMITH").set(2, "x").city("TOWN").bytes());
    }
    // A whole caller file of node 1, as a board writes one: 36 lines.
    void writeWholeCallerFile() const {
        writeFile(
            board_ / "BOARD" / "CALLINFO.BBS",
            korvade::testing::CallerFile(36, [](int k) { return "FIELD " + std::to_string(k); })
                .name("JOHN SMITH")
                .city("TOWN")
                .node("1")
                .bytes());
    }

    // A run on the drives chosen: with Drives::own the board is the root of the test drive
    // as well, so that the full paths of its files fit in 129 bytes however deep the
    // temporary directory lies.
    RunResult run(const std::vector<std::string>& variables = {},
                  const std::vector<std::string>& arguments = {}, const AccountRun& account = {},
                  Drives drives = Drives::own) const {
        if (drives == Drives::none) return runOnTheHostsRoot(arguments);
        RunOptions options;
        options.variables = variables;
        if (drives == Drives::own) options.variables.push_back(drive_.variable());
        options.arguments = arguments;
        options.wrapper = account.wrapper;
        options.outputDirectory = top_;
        return runProgram(account.program.empty() ? KORVADE_BINARY : account.program, board_,
                          options);
    }
    // A run without any drive variable, C: being the host's root: the board is copied to a
    // short directory of the test's own below /tmp, so that its full paths on C: fit in
    // 129 bytes whatever the temporary directory's length.
    RunResult runOnTheHostsRoot(const std::vector<std::string>& arguments) const {
        const korvade::testing::ScratchDirectory shortTop{"/tmp/kcXXXXXX"};
        const fs::path board = shortTop.path() / "run";
        fs::copy(board_, board, fs::copy_options::recursive);
        RunOptions options;
        options.arguments = arguments;
        options.outputDirectory = top_;
        return runProgram(KORVADE_BINARY, board, options);
    }

    // The full path that the channels make of a name relative to the board, the root of
    // the test drive.
    std::string dosPath(std::string_view relative) const { return drive_.dosPath(relative); }
    std::string host(std::string_view relative) const { return (board_ / relative).string(); }

    const korvade::testing::ScratchDirectory scratch_{
        korvade::testing::ScratchDirectory::inTemporaryDirectory("kc")};
    const fs::path top_ = scratch_.path();
    const fs::path board_ = top_ / "run";
    const korvade::testing::TestDrive drive_{board_};
};

struct CauseCase {
    const char* name;
    std::function<void()> arrange;  // what is wrong with the board
    std::vector<std::string> variables;
    std::vector<std::string> arguments;
    int status;
    std::string console;  // standard output: the DOS error line as it always was
    std::string errors;   // standard error: the warnings, then the one cause line
    Drives drives = Drives::own;
};

// Each failure's cause names what is wrong in host terms. Two mistakes that give the same
// number, as an unmapped drive and a missing directory both give 76, give two lines.
TEST_F(CauseTest, EachFailureSaysItsCauseOnStandardError) {
    const std::string unmapped = "D:\\BOARD\\CALLINFO.BBS";
    const std::string board = host("BOARD");
    const std::vector<CauseCase> cases = {
        {"a drive with no root",
         [&] { writeBoard(settingsWith("D:\\BOARD\\")); },
         {},
         {},
         76,
         consoleUpTo(1, 76, unmapped, unmapped),
         "korvade: error 76 on " + unmapped +
             ": drive D: is not mapped: set KORVADE_DRIVE_D to its host directory\n"},
        {"a missing directory",
         [&] { writeBoard(settingsWith("NOBOARD\\")); },
         {},
         {},
         76,
         consoleUpTo(1, 76, "NOBOARD\\CALLINFO.BBS", "NOBOARD\\CALLINFO.BBS"),
         "korvade: error 76 on NOBOARD\\CALLINFO.BBS: no directory in " + board_.string() +
             " answers to NOBOARD\n"},
        {"a missing file",
         [&] { fs::remove(board_ / "BOARD" / "CALLINFO.BBS"); },
         {},
         {},
         53,
         consoleUpTo(1, 53, callerName),
         "korvade: error 53 on BOARD\\CALLINFO.BBS: no entry in " + board +
             " answers to CALLINFO.BBS\n"},
        {"a drive variable without a directory",
         [&] { writeBoard(settingsWith("D:\\BOARD\\")); },
         {"KORVADE_DRIVE_D=" + top_.string() + "/nowhere"},
         {},
         76,
         consoleUpTo(1, 76, unmapped, unmapped),
         "korvade: warning: KORVADE_DRIVE_D=" + top_.string() +
             "/nowhere: no such directory\nkorvade: error 76 on " + unmapped +
             ": KORVADE_DRIVE_D=" + top_.string() + "/nowhere: no such directory\n"},
        {"a mistyped variable name",
         [&] { writeBoard(settingsWith("D:\\BOARD\\")); },
         {"KORVADE_DIRVE_D=" + board_.string()},
         {},
         76,
         consoleUpTo(1, 76, unmapped, unmapped),
         "korvade: warning: KORVADE_DIRVE_D" + notAVariable + "\nkorvade: error 76 on " + unmapped +
             ": drive D: is not mapped: set KORVADE_DRIVE_D to its host directory\n"},
        {"a relative drive value",
         [&] { writeBoard(settingsWith("D:\\BOARD\\")); },
         {"KORVADE_DRIVE_D=run"},
         {},
         76,
         consoleUpTo(1, 76, unmapped, unmapped),
         "korvade: warning: KORVADE_DRIVE_D=run: not an absolute path\nkorvade: error 76 on " +
             unmapped + ": KORVADE_DRIVE_D=run: not an absolute path\n"},
        {"a drive value with ~",
         [&] { writeBoard(settingsWith("D:\\BOARD\\")); },
         {"KORVADE_DRIVE_D=~/run"},
         {},
         76,
         consoleUpTo(1, 76, unmapped, unmapped),
         "korvade: warning: KORVADE_DRIVE_D=~/run: not an absolute path: only a shell expands "
         "~, korvade does not\nkorvade: error 76 on " +
             unmapped +
             ": KORVADE_DRIVE_D=~/run: not an absolute path: only a shell expands ~, korvade "
             "does not\n"},
        {"a drive value that is a file",
         [&] { writeBoard(settingsWith("D:\\BOARD\\")); },
         {"KORVADE_DRIVE_D=" + host("KORVADE.CFG")},
         {},
         76,
         consoleUpTo(1, 76, unmapped, unmapped),
         "korvade: warning: KORVADE_DRIVE_D=" + host("KORVADE.CFG") +
             ": not a directory\nkorvade: error 76 on " + unmapped +
             ": KORVADE_DRIVE_D=" + host("KORVADE.CFG") + ": not a directory\n"},
        {"two entries answer to one name",
         [&] { writeFile(board_ / "BOARD" / "callinfo.bbs", "twin\r\n"); },
         {},
         {},
         75,
         consoleUpTo(1, 75, callerName),
         "korvade: error 75 on BOARD\\CALLINFO.BBS: 2 entries in " + board +
             " answer to CALLINFO.BBS: CALLINFO.BBS, callinfo.bbs; a DOS name must name "
             "exactly one\n"},
        {"an emulator's alias",
         [&] {
             fs::create_directories(board_ / "wildcatboard");
             fs::create_directories(board_ / "wildcats");
             writeBoard(settingsWith("WILDCA~1\\"));
         },
         {},
         {},
         76,
         consoleUpTo(1, 76, "WILDCA~1\\CALLINFO.BBS", "WILDCA~1\\CALLINFO.BBS"),
         "korvade: error 76 on WILDCA~1\\CALLINFO.BBS: no directory in " + board_.string() +
             " answers to WILDCA~1; WILDCA~1 is a DOS emulator's alias, which korvade does not "
             "make: wildcatboard answers as WILDCATB.OAR, wildcats answers as WILDCATS\n"},
        {"a host path on a mapped drive",
         [] {},
         {"KORVADE_DRIVE_C=" + board_.string()},
         {"/etc/korvade/node1.cfg"},
         76,
         consoleUpTo(0, 76, "/ETC/KORVADE/NODE1.CFG"),
         "korvade: error 76 on /ETC/KORVADE/NODE1.CFG: C: is " + board_.string() +
             " (KORVADE_DRIVE_C), so C:\\ETC\\KORVADE\\NODE1.CFG is " + board_.string() +
             "/etc/korvade/node1.cfg, and no directory in " + board_.string() + " answers to ETC\n",
         Drives::asGiven},
        // The drive table ends at Z:, and "[" comes after "Z": no drive is read past it.
        {"a drive past Z:",
         [&] { writeBoard(settingsWith("[:")); },
         {},
         {},
         68,
         consoleUpTo(1, 68, "[:CALLINFO.BBS", "[:CALLINFO.BBS"),
         "korvade: error 68 on [:CALLINFO.BBS: drive number 27 is no drive\n"},
        {"a working directory outside the drive's root",
         [&] { fs::create_directories(top_ / "other"); },
         {"KORVADE_DRIVE_C=" + (top_ / "other").string()},
         {},
         68,
         consoleUpTo(0, 68, "KORVADE.CFG"),
         "korvade: error 68 on KORVADE.CFG: the working directory " + board_.string() +
             " is outside C:'s root " + (top_ / "other").string() +
             ", so a name on C: without a directory has none to start from\n",
         Drives::asGiven},
        {"a read-only door file",
         [&] {
             writeFile(board_ / "DOORS" / "dorinfo1.def", "old\r\n");
             fs::permissions(board_ / "DOORS" / "dorinfo1.def", fs::perms::owner_read |
                                                                    fs::perms::group_read |
                                                                    fs::perms::others_read);
         },
         {},
         {},
         75,
         consoleUpTo(2, 75, doorName),
         "korvade: error 75 on DOORS\\DORINFO1.DEF: " + host("DOORS/dorinfo1.def") +
             " is read-only (mode 0444): korvade writes no file that nobody may write, not even "
             "as root\n"},
        {"a FIFO where the door file is",
         [&] { ASSERT_EQ(::mkfifo(host("DOORS/dorinfo1.def").c_str(), 0666), 0); },
         {},
         {},
         75,
         consoleUpTo(2, 75, doorName),
         "korvade: error 75 on DOORS\\DORINFO1.DEF: " + host("DOORS/dorinfo1.def") +
             " is a FIFO (a named pipe), not a file korvade writes\n"},
        // The host's reason alone: only a refusal for want of permission gets the owner and
        // mode of what refused it.
        {"a socket where the caller file is",
         [&] {
             fs::remove(board_ / "BOARD" / "CALLINFO.BBS");
             ASSERT_EQ(korvade::testing::makeSocketFile(board_ / "BOARD" / "CALLINFO.BBS"), "");
         },
         {},
         {},
         68,
         consoleUpTo(1, 68, callerName),
         "korvade: error 68 on BOARD\\CALLINFO.BBS: cannot open " + host("BOARD/CALLINFO.BBS") +
             ": No such device or address\n"},
        {"a directory where the caller file is",
         [&] {
             fs::remove(board_ / "BOARD" / "CALLINFO.BBS");
             fs::create_directories(board_ / "BOARD" / "CALLINFO.BBS");
         },
         {},
         {},
         75,
         consoleUpTo(1, 75, callerName),
         "korvade: error 75 on BOARD\\CALLINFO.BBS: " + host("BOARD/CALLINFO.BBS") +
             " is a directory, not a file\n"},
        {"a byte no name may hold",
         [] {},
         {},
         {"A+B.CFG"},
         64,
         consoleUpTo(0, 64, "A+B.CFG"),
         "korvade: error 64 on A+B.CFG: the component \"A+\" holds \"+\", a byte that no DOS "
         "name may hold (a control, or one of \" + , : ; < = > [ ] |)\n"},
        {"a second dot",
         [&] { writeBoard(settingsWith("BOARD.OLD.1\\")); },
         {},
         {},
         64,
         consoleUpTo(1, 64, "BOARD.OLD.1\\CALLINFO.BBS", "BOARD.OLD.1\\CALLINFO.BBS"),
         "korvade: error 64 on BOARD.OLD.1\\CALLINFO.BBS: the component \"BOARD.OLD.\" has a "
         "second dot\n"},
        {"a blank at the end of settings line 4",
         [&] { writeBoard(settingsWith("BOARD\\ ")); },
         {},
         {},
         64,
         consoleUpTo(1, 64, "BOARD\\ CALLINFO.BBS", "BOARD\\ CALLINFO.BBS"),
         "korvade: error 64 on BOARD\\ CALLINFO.BBS: settings line 4 ends with a blank, which "
         "DOS keeps as part of the name: the component \" CALLINF.O.\" has a second dot: a "
         "name holds at most eight bytes before its dot, so DOS put one before the ninth, "
         "\"O\"\n"},
        {"a blank at the end of settings line 5",
         [&] {
             writeBoard(settingsWith("BOARD\\", "DOORS\\ "));
             writeWholeCallerFile();
         },
         {},
         {},
         64,
         korvade::testing::signOnBytes() + model::namedLine("reading ", callerName) +
             model::namedLine("creating ", "DOORS\\ DORINFO1.DEF") +
             model::errorLine(64, "DOORS\\ DORINFO1.DEF") + "\r\n",
         "korvade: error 64 on DOORS\\ DORINFO1.DEF: settings line 5 ends with a blank, which "
         "DOS keeps as part of the name: the component \" DORINFO.1.\" has a second dot: a "
         "name holds at most eight bytes before its dot, so DOS put one before the ninth, "
         "\"1\"\n"},
        {"a blank at the end of a directory on settings line 4",
         [&] { writeBoard(settingsWith("BOARD \\")); },
         {},
         {},
         76,
         consoleUpTo(1, 76, "BOARD \\CALLINFO.BBS", "BOARD \\CALLINFO.BBS"),
         "korvade: error 76 on BOARD \\CALLINFO.BBS: settings line 4 holds a directory name "
         "that ends with a blank, which DOS keeps as part of the name: no directory in " +
             board_.string() + " answers to BOARD \n"},
        {"a DOS name on C: without KORVADE_DRIVE_C",
         [&] { writeBoard(settingsWith("C:\\KVWCQX\\")); },
         {},
         {},
         76,
         consoleUpTo(1, 76, "C:\\KVWCQX\\CALLINFO.BBS", "C:\\KVWCQX\\CALLINFO.BBS"),
         "korvade: error 76 on C:\\KVWCQX\\CALLINFO.BBS: no directory in / answers to KVWCQX; "
         "C: is / because no KORVADE_DRIVE_C is set\n",
         Drives::none},
        {"a ninth byte before the dot",
         [] {},
         {},
         {"callboard.cfg"},
         64,
         consoleUpTo(0, 64, "CALLBOARD.CFG"),
         "korvade: error 64 on CALLBOARD.CFG: the component \"CALLBOAR.D.\" has a "
         "second dot: a name holds at most eight bytes before its dot, so DOS put one before "
         "the ninth, \"D\"\n"},
        {"a dot at the start of a component",
         [&] { writeBoard(settingsWith(".BOARD\\")); },
         {},
         {},
         64,
         consoleUpTo(1, 64, ".BOARD\\CALLINFO.BBS", ".BOARD\\CALLINFO.BBS"),
         "korvade: error 64 on .BOARD\\CALLINFO.BBS: the component \".B\" starts with a dot, "
         "which only . and .. may\n"},
        {"a pattern",
         [] {},
         {},
         {"*.CFG"},
         64,
         consoleUpTo(0, 64, "*.CFG"),
         "korvade: error 64 on *.CFG: the file name *.CFG holds * or ?, which make it a "
         "pattern for many names and not one name\n"},
        {"a line too long",
         [&] {
             writeFile(board_ / "BOARD" / "CALLINFO.BBS",
                       "JOHN SMITH\r\n" + std::string(40000, 'x') + "\r\n");
         },
         {},
         {},
         5,
         consoleUpTo(1, 5, callerName),
         "korvade: error 5 on BOARD\\CALLINFO.BBS: line 2 of " + dosPath("BOARD\\CALLINFO.BBS") +
             " holds 32767 bytes or more, and a line holds at most 32766\n"},
        {"a short settings file",
         [&] {
             writeFile(board_ / "KORVADE.CFG", crlfLines({"A", "B", "C", "BOARD\\", "DOORS\\"}));
         },
         {},
         {},
         62,
         consoleUpTo(0, 62, "KORVADE.CFG"),
         "korvade: error 62 on KORVADE.CFG: " + dosPath("KORVADE.CFG") +
             " has 5 lines and no line 6\n"},
        {"an empty settings file",
         [&] { writeFile(board_ / "KORVADE.CFG", ""); },
         {},
         {},
         62,
         consoleUpTo(0, 62, "KORVADE.CFG"),
         "korvade: error 62 on KORVADE.CFG: " + dosPath("KORVADE.CFG") + " holds no line\n"},
        {"a caller file the board did not finish",
         [&] {
             writeFile(board_ / "BOARD" / "CALLINFO.BBS",
                       korvade::testing::CallerFile(30).name("JOHN SMITH").bytes());
         },
         {},
         {},
         62,
         consoleUpTo(1, 62, callerName),
         "korvade: error 62 on BOARD\\CALLINFO.BBS: the caller file has only 30 lines; the door "
         "lines read up to line 31: the board may not have finished writing it\n"},
        {"the pipe device",
         [&] { writeBoard(settingsWith("BOARD\\", "PIPE:")); },
         {},
         {},
         68,
         korvade::testing::signOnBytes() + model::namedLine("reading ", callerName) +
             model::namedLine("creating ", "PIPE:DORINFO1.DEF") +
             model::errorLine(68, "PIPE:DORINFO1.DEF") + "\r\n",
         "korvade: error 68 on PIPE:DORINFO1.DEF: PIPE: is a DOS device that korvade has not\n"},
        {"text after a printer's colon",
         [&] { writeBoard(settingsWith("BOARD\\", "LPT1:")); },
         {},
         {},
         64,
         korvade::testing::signOnBytes() + model::namedLine("reading ", callerName) +
             model::namedLine("creating ", "LPT1:DORINFO1.DEF") +
             model::errorLine(64, "LPT1:DORINFO1.DEF") + "\r\n",
         "korvade: error 64 on LPT1:DORINFO1.DEF: LPT1: takes only blanks or BIN after its "
         "colon, not \"DORINFO1.DEF\"\n"},
        {"a device that cannot be read",
         [] {},
         {},
         {"SCRN:"},
         54,
         consoleUpTo(0, 54, "SCRN:"),
         "korvade: error 54 on SCRN:: SCRN: is a device that cannot be opened for reading\n"},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(board_);
        SetUp();
        c.arrange();
        const RunResult result = run(c.variables, c.arguments, {}, c.drives);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.console);
        EXPECT_EQ(result.errors, c.errors);
    }
}

// A refusal for want of permission says who korvade runs as, beside the owner and mode
// of what refused it: the file, the directory that cannot be listed, the directory in
// which a file cannot be made. The run is nobody's: root passes the checks these cases
// are about.
TEST_F(CauseTest, PermissionRefusalsNameTheUserAndTheOwner) {
    const AccountRun nobody = korvade::testing::asAccount(65534, 65534, KORVADE_BINARY, top_);
    if (!nobody.unavailable.empty()) GTEST_SKIP() << nobody.unavailable;
    ASSERT_EQ(nobody.unrunnable, "");
    // The board's user may read everything but the door file, which root owns.
    for (const fs::path& path : {board_, board_ / "BOARD", board_ / "DOORS"}) {
        fs::permissions(path, fs::perms::all);
    }
    writeFile(board_ / "DOORS" / "dorinfo1.def", "old\r\n");
    fs::permissions(board_ / "DOORS" / "dorinfo1.def",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read);
    RunResult result = run({}, {}, nobody);
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.output, consoleUpTo(2, 75, doorName));
    const std::string door = host("DOORS/dorinfo1.def");
    EXPECT_TRUE(
        result.errors.starts_with("korvade: error 75 on DOORS\\DORINFO1.DEF: cannot open "
                                  "for writing " +
                                  door + ": Permission denied (korvade runs as uid 65534"))
        << result.errors;
    EXPECT_TRUE(result.errors.ends_with("; " + door +
                                        " is owned by uid 0 (root), gid 0 (root), mode 0644)\n"))
        << result.errors;

    // A directory that cannot be listed.
    fs::remove(board_ / "DOORS" / "dorinfo1.def");
    fs::permissions(board_ / "BOARD", fs::perms::owner_all);
    result = run({}, {}, nobody);
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.output, consoleUpTo(1, 75, callerName));
    EXPECT_TRUE(result.errors.starts_with("korvade: error 75 on BOARD\\CALLINFO.BBS: cannot list " +
                                          host("BOARD") +
                                          ": Permission denied (korvade runs as uid 65534"))
        << result.errors;
    EXPECT_TRUE(result.errors.ends_with("; " + host("BOARD") +
                                        " is owned by uid 0 (root), gid 0 (root), mode 0700)\n"))
        << result.errors;

    // A door file to be made in a directory that only its owner may write: the file is
    // not there to show, so its directory's owner and mode are.
    fs::permissions(board_ / "BOARD", fs::perms::all);
    fs::permissions(board_ / "DOORS", fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    result = run({}, {}, nobody);
    EXPECT_EQ(result.status, 75);
    EXPECT_EQ(result.output, consoleUpTo(2, 75, doorName));
    EXPECT_TRUE(
        result.errors.starts_with("korvade: error 75 on DOORS\\DORINFO1.DEF: cannot create " +
                                  door + ": Permission denied (korvade runs as uid 65534"))
        << result.errors;
    EXPECT_TRUE(result.errors.ends_with("; " + host("DOORS") +
                                        " is owned by uid 0 (root), gid 0 (root), mode 0755)\n"))
        << result.errors;
    EXPECT_FALSE(fs::exists(door));
}

// A disk that fills up and a descriptor limit: the host's reason in C-locale words.
TEST_F(CauseTest, ResourceLimitsGiveTheHostsReason) {
    // A door file longer than the limit, which is longer than the cause line: the limit
    // holds for the file of standard error too. No door line may hold more than 252 bytes.
    std::vector<std::string> settings = settingsWith();
    for (const std::size_t line : {0, 1, 2}) settings[line] = std::string(250, 'B');
    writeBoard(settings);
    RunOptions options = korvade::testing::onOwnDrive();
    options.outputDirectory = top_;
    options.output = korvade::testing::Output::pipe;  // the limit spares a pipe
    options.fileSizeLimit = 600;
    options.variables = {"LC_ALL=C.UTF-8", "LANG=de_DE.UTF-8"};
    const RunResult full = runProgram(KORVADE_BINARY, board_, options);
    EXPECT_EQ(full.status, 61);
    EXPECT_TRUE(full.errors.starts_with("korvade: error 61 on DOORS\\DORINFO1.DEF: writing " +
                                        host("DOORS/dorinfo1.def") + ": File too large ("))
        << full.errors;
    EXPECT_TRUE(full.errors.ends_with(" bytes taken)\n")) << full.errors;
}

// Warnings come on success too, in the order of the environment and then by drive, and the
// run is the same as without them; without a warning, standard error stays empty.
TEST_F(CauseTest, WarningsOnSuccessAndNothingElse) {
    // The measure for the run with warnings below. ASSERT, since comparing with a run that failed
    // would prove nothing.
    const RunResult clean = run();
    ASSERT_EQ(clean.status, 0);
    EXPECT_EQ(clean.errors, "");
    const std::string door = readFile(board_ / "DOORS" / "dorinfo1.def");

    // Without this the door file of the first run could pass for that of the second.
    fs::remove(board_ / "DOORS" / "dorinfo1.def");
    // Q stands before P here, but P's warning is expected first, since drive warnings are sorted
    // by letter; the unknown names keep the order given. Names in other letter case are reported
    // as unknown and not used. C=/ is a good value and gives no warning.
    const RunResult warnedGood =
        run({"KORVADE_DIRVE_D=/srv/bbs", "korvade_drive_e=/srv", "Korvade_Node=1",
             "KORVADE_DRIVE_Q=/srv/bbs/nowhere", "KORVADE_DRIVE_P=", "KORVADE_DRIVE_C=/"});
    EXPECT_EQ(warnedGood.status, 0);
    EXPECT_EQ(warnedGood.output, clean.output);
    EXPECT_EQ(readFile(board_ / "DOORS" / "dorinfo1.def"), door);
    EXPECT_EQ(warnedGood.errors,
              "korvade: warning: KORVADE_DIRVE_D" + notAVariable + "\n" +
                  "korvade: warning: korvade_drive_e" + notAVariable + "\n" +
                  "korvade: warning: Korvade_Node" + notAVariable + "\n" +
                  "korvade: warning: KORVADE_DRIVE_P=: not an absolute path (the value is "
                  "empty)\n" +
                  "korvade: warning: KORVADE_DRIVE_Q=/srv/bbs/nowhere: no such directory\n");
    // A check of the setup warns the same way.
    const RunResult checked = run({"KORVADE_DIRVE_D=/srv/bbs"}, {"--check"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.errors, "korvade: warning: KORVADE_DIRVE_D" + notAVariable + "\n");
    // A value's bytes are made safe too.
    fs::remove(board_ / "DOORS" / "dorinfo1.def");
    // The value holds a control byte and a byte above ASCII. Both must come out as \x and two
    // upper-case hex digits, while the printable [2J between them stays as it is, so the value
    // cannot drive the terminal that shows the warning.
    const RunResult escaped = run({"KORVADE_DRIVE_Q=\x1b[2J\xC9"});
    EXPECT_EQ(escaped.status, 0);
    EXPECT_EQ(escaped.errors,
              "korvade: warning: KORVADE_DRIVE_Q=\\x1B[2J\\xC9: not an absolute path\n");
}

// The sysop's copy mistakes that a run gets through are warned of on standard error, after
// the run, which converts as it did: a settings file with an editor's byte-order mark, a
// node given as a second word of the command line, a door file left under a name door
// kits never search. The board as the README sets it up stays quiet.
TEST_F(CauseTest, RunWarningsNameTheSysopsCopyMistakes) {
    const fs::path doors = board_ / "DOORS";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> arguments;
        std::string errors;
        fs::path doorFile;  // the door file the run wrote, under its host name
        std::string creating = doorName;
        std::string boardName = "Varnelhollow BBS";  // door line 1
    };
    const std::vector<Case> cases = {
        {"the board as set up", [] {}, {}, "", doors / "dorinfo1.def"},
        {"a settings file with a byte-order mark",
         [&] {
             std::vector<std::string> settings = settingsWith();
             settings[0] = "\xEF\xBB\xBF" + settings[0];
             writeFile(board_ / "KORVADE.CFG", crlfLines(settings));
         },
         {},
         "korvade: warning: the settings file KORVADE.CFG begins with a UTF-8 byte-order mark "
         "(EF BB BF), which stays in settings line 1 and so at the start of door line 1, the "
         "board's name: save the file without it (in vim :set nobomb, or sed -i "
         "'1s/^\\xEF\\xBB\\xBF//' on the file)\n",
         doors / "dorinfo1.def",
         doorName,
         "\xEF\xBB\xBFVarnelhollow BBS"},
        {"the node as a second word",
         [] {},
         {"KORVADE.CFG", "2"},
         "korvade: warning: the command line holds several words, \"KORVADE.CFG 2\", and "
         "korvade reads them as one settings-file name, which DOS makes " +
             dosPath("KORVADE.CFG") +
             ": korvade takes one settings file, and the node is its line 6\n",
         doors / "dorinfo1.def"},
        {"one word whose extension is cut",
         [&] { fs::rename(board_ / "KORVADE.CFG", board_ / "node1.conf"); },
         {"node1.conf"},
         "",
         doors / "dorinfo1.def"},
        {"a door file from before in upper case",
         [&] { writeFile(doors / "DORINFO1.DEF", "old\r\n"); },
         {},
         "korvade: warning: the door file written is " + (doors / "DORINFO1.DEF").string() +
             ", a name door kits never search for (they search for dorinfo1.def, by exact "
             "case): remove DORINFO1.DEF once, and the next run creates dorinfo1.def\n",
         doors / "DORINFO1.DEF"},
        {"node 10's door file from before in lower case",
         [&] {
             std::vector<std::string> settings = settingsWith();
             settings[5] = "10";
             writeFile(board_ / "KORVADE.CFG", crlfLines(settings));
             writeFile(doors / "dorinfoa.def", "old\r\n");
         },
         {},
         "korvade: warning: the door file written is " + (doors / "dorinfoa.def").string() +
             ", a name door kits never search for (they search for dorinfoA.def, by exact "
             "case): remove dorinfoa.def once, and the next run creates dorinfoA.def\n",
         doors / "dorinfoa.def",
         "DOORS\\DORINFOA.DEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(board_);
        SetUp();
        writeWholeCallerFile();
        c.arrange();
        const RunResult result = run({}, c.arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, korvade::testing::signOnBytes() +
                                     model::namedLine("reading ", callerName) +
                                     model::namedLine("creating ", c.creating));
        EXPECT_EQ(result.errors, c.errors);
        const std::string door = readFile(c.doorFile);
        EXPECT_TRUE(door.starts_with(c.boardName + "\r\nJO\r\nSYSOP\r\n")) << door;
        // The run rewrote the door file under its own name and made no second one.
        EXPECT_EQ(std::distance(fs::directory_iterator(doors), fs::directory_iterator()), 1);
    }
}

// Standard error that takes nothing, or is closed, changes nothing of the run: not its
// console, not its door file, not its exit status.
TEST_F(CauseTest, AStandardErrorThatFailsChangesNothing) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a failing run" : "a good run");
        if (failing) writeBoard(settingsWith("NOBOARD\\"));
        fs::remove(board_ / "DOORS" / "dorinfo1.def");
        const RunResult expected = run({"KORVADE_DIRVE_D=x"});
        for (const ErrorOutput errors :
             {ErrorOutput::full, ErrorOutput::readerGone, ErrorOutput::closed}) {
            SCOPED_TRACE(static_cast<int>(errors));
            fs::remove(board_ / "DOORS" / "dorinfo1.def");
            RunOptions options = korvade::testing::onOwnDrive();
            options.variables = {"KORVADE_DIRVE_D=x"};
            options.outputDirectory = top_;
            options.errors = errors;
            const RunResult result = runProgram(KORVADE_BINARY, board_, options);
            EXPECT_EQ(result.status, expected.status);
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.output, expected.output);
            EXPECT_EQ(fs::exists(board_ / "DOORS" / "dorinfo1.def"), !failing);
        }
    }
}

}  // namespace
