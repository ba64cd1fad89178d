// The built binary on a real terminal: tmux at 80 x 25, read back cell by cell.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_file.h"
#include "support/dos_text.h"
#include "support/scratch_directory.h"
#include "support/sign_on_box.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> signOnRows = korvade::testing::signOnRowsShown();

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char chunk[4096];
    for (size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, got);
    }
    ::pclose(pipe);
    return output;
}

using korvade::testing::crlfLines;
using korvade::testing::readFile;
using korvade::testing::TestDrive;
using korvade::testing::writeFile;

std::string callerFile() {
    return korvade::testing::CallerFile()
        .name("JOHN Q PUBLIC")
        .city("ANYTOWN, ST")
        .homePhone("2")
        .businessPhone("45")
        .graphics("COLOR")
        .dataBits("8")
        .connection("COM1")
        .port("COM1")
        .speed("2400")
        .node("1")
        .bytes();
}

// The pane's shell starts with the environment of the tmux server, which is the test's:
// the KORVADE_ variables of the developer's shell and of the test scripts go, in any
// case, so that the run sees only what a test gives it and warns of nothing else.
const std::string withoutOwnVariables =
    "for name in $(env | sed -n 's/^\\([Kk][Oo][Rr][Vv][Aa][Dd][Ee]_[A-Za-z0-9_]*\\)=.*/\\1/p'); "
    "do unset \"$name\"; done\n";

// One tmux server of its own per test, so that tests never see each other's panes. Its
// socket lies in the test's own directory, not in tmux's shared one under /tmp, so that
// it goes with the directory; tmux is started there and names it from there, since a
// socket's path must fit 108 bytes, which the directory alone may pass below a long
// TMPDIR.
class TerminalRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "tmux is not installed";
        }
        scratch_.emplace(korvade::testing::ScratchDirectory::inTemporaryDirectory("korvade-tmux-"));
        dir_ = scratch_->path();
        socket_ = dir_ / "tmux.socket";
    }

    void TearDown() override {
        if (!socket_.empty()) {
            runCommand(tmux() + " kill-server 2>/dev/null");
        }
        scratch_.reset();
    }

    std::string tmux() const {
        return "cd '" + dir_.string() + "' && tmux -u -f /dev/null -S " +
               socket_.filename().string();
    }

    // Runs a shell script in the test directory inside an 80 x 25 pane and returns
    // the 25 rows of the pane once the script has finished; the pane is kept open
    // so that what the program left on the screen can be read.
    // With a recording, every byte that the pane's programs write is kept there as
    // well, exactly as the terminal received it.
    std::vector<std::string> runInPane(const std::string& script,
                                       std::string* recording = nullptr) {
        const std::string waitForRecording =
            recording != nullptr ? "while [ ! -e recording ]; do sleep 0.02; done\n" : "";
        // A UTF-8 locale unless a test says otherwise: the glyphs depend on it. The test's
        // directory is the root of the test drive, so that the DOS paths of its files fit
        // in 129 bytes however deep the temporary directory lies.
        const std::string ownDrive = "export '" + TestDrive{dir_}.variable() + "'\n";
        writeFile(dir_ / "run.sh", withoutOwnVariables + ownDrive + "export LC_ALL=C.UTF-8\n" +
                                       waitForRecording + script +
                                       "\n: > finished\nexec sleep 60\n");
        const std::string start =
            tmux() + " new-session -d -x 80 -y 25 -c '" + dir_.string() + "' 'sh ./run.sh'";
        EXPECT_EQ(std::system(start.c_str()), 0);
        if (recording != nullptr) {
            const std::string record =
                tmux() + " pipe-pane -o 'cat > \"" + (dir_ / "pane.raw").string() + "\"'";
            EXPECT_EQ(std::system(record.c_str()), 0);
            writeFile(dir_ / "recording", "");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(dir_ / "finished") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(fs::exists(dir_ / "finished")) << "the run did not finish";
        // tmux may still be drawing the last bytes; wait until the pane stands still.
        std::string pane = capture();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::string again = capture();
            if (again == pane) {
                break;
            }
            pane = again;
        }
        std::vector<std::string> rows;
        std::size_t start_at = 0;
        for (std::size_t end = 0; (end = pane.find('\n', start_at)) != std::string::npos;) {
            rows.push_back(pane.substr(start_at, end - start_at));
            start_at = end + 1;
        }
        rows.resize(25);
        if (recording != nullptr) {
            runCommand(tmux() + " pipe-pane");  // closes the recording
            *recording = readFile(dir_ / "pane.raw");
        }
        return rows;
    }

    std::string capture() const { return runCommand(tmux() + " capture-pane -p"); }

    // Row and column of the pane's cursor, both from 1.
    std::pair<int, int> cursor() const {
        const std::string place = runCommand(tmux() + " display -p '#{cursor_y} #{cursor_x}'");
        int row = -1;
        int col = -1;
        std::sscanf(place.c_str(), "%d %d", &row, &col);
        return {row + 1, col + 1};
    }

    void expectSignOnBox(const std::vector<std::string>& rows) {
        for (std::size_t i = 0; i < signOnRows.size(); ++i) {
            EXPECT_EQ(rows[i], signOnRows[i]) << "row " << i + 1;
        }
    }

    static void expectBlankFrom(const std::vector<std::string>& rows, std::size_t firstRow) {
        for (std::size_t r = firstRow; r <= rows.size(); ++r) {
            EXPECT_EQ(rows[r - 1], "") << "row " << r;
        }
    }

    std::optional<korvade::testing::ScratchDirectory> scratch_;
    fs::path dir_;
    fs::path socket_;
};

// The cause line of a settings name that holds an escape sequence.
const std::string escapedNameCause =
    "korvade: error 64 on A\\x1B[2J\\x1B[HB.CFG: the component \"A\\x1B\" holds \"\\x1B\", a "
    "byte that no DOS name may hold (a control, or one of \" + , : ; < = > [ ] |)";

// A line that wraps over count rows from row first (from 1): the pane keeps no blank at
// the end of a row, so each row but the last is filled up to the 80 columns again.
std::string wrappedLine(const std::vector<std::string>& rows, std::size_t first,
                        std::size_t count) {
    std::string line;
    for (std::size_t row = first; row < first + count; ++row) {
        line += rows[row - 1];
        if (row + 1 < first + count) line.resize(line.size() + 80 - rows[row - 1].size(), ' ');
    }
    return line;
}

std::string binary() {
    return std::string("'") + KORVADE_BINARY + "'";
}

TEST_F(TerminalRun, ALongCallerPathWrapsBelowTheSignOnBox) {
    // Nine directories of eight letters: with CALLINFO.BBS a path of 93 bytes. The test's
    // directory is the root of drive D:, so that the full path, D:\ and those 93 bytes,
    // fits the 129 bytes of a DOS path however deep the temporary directory lies.
    std::string callerDir;
    fs::path hostDir = dir_;
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "DIR0000" + std::to_string(i);
        callerDir += name + "\\";
        hostDir /= name;
    }
    fs::create_directories(hostDir);
    writeFile(hostDir / "CALLINFO.BBS", callerFile());
    writeFile(dir_ / "KORVADE.CFG",
              crlfLines({"VARNELHOLLOW BBS", "JANE", "SYSOP", callerDir, "", "1"}));
    const std::string path = callerDir + "CALLINFO.BBS";
    ASSERT_EQ(path.size(), 93u);

    const auto rows = runInPane("clear; printf 'old text\\n'; KORVADE_DRIVE_D='" + dir_.string() +
                                "' " + binary());

    expectSignOnBox(rows);
    // "reading " and 93 bytes do not fit in 80 columns: the path starts the next row.
    EXPECT_EQ(rows[4], "reading");
    EXPECT_EQ(rows[5], path.substr(0, 80));
    EXPECT_EQ(rows[6], path.substr(80));
    EXPECT_EQ(rows[7], "creating DORINFO1.DEF");
    expectBlankFrom(rows, 9);
    EXPECT_EQ(cursor(), std::make_pair(9, 1));
    EXPECT_TRUE(fs::exists(dir_ / "dorinfo1.def"));
}

TEST_F(TerminalRun, AnEscapeInTheSettingsNameShowsAsAGlyphAndChangesNothing) {
    // The name asks a terminal to clear the screen and home the cursor, unless every
    // byte of it is shown as a character. Such a name is a bad file name.
    writeFile(dir_ / "run-args.sh",
              "exec " + binary() + " \"$(printf 'A\\033[2J\\033[HB.CFG')\"\n");

    const auto rows = runInPane("sh ./run-args.sh");

    expectSignOnBox(rows);
    EXPECT_EQ(rows[4], "ERROR  64 occurred on file A←[2J←[HB.CFG");
    // Standard error is the terminal too: the cause line, over two rows, shows the name's
    // controls as text.
    EXPECT_EQ(wrappedLine(rows, 6, 2), escapedNameCause);
    expectBlankFrom(rows, 8);
    EXPECT_EQ(cursor(), std::make_pair(8, 1));
}

// A terminal whose locale is not UTF-8 (a board caller's CP437 terminal, a Linux
// console with a CP437 font) gets the code page 437 bytes themselves; a byte that
// would be a control is shown as '?'.
TEST_F(TerminalRun, ANonUtf8LocaleGetsTheCodePage437Bytes) {
    writeFile(dir_ / "run-args.sh",
              "LC_ALL=C exec " + binary() + " \"$(printf 'A\\033[2J\\033[HB.CFG')\"\n");
    std::string recording;
    const auto rows = runInPane("sh ./run-args.sh", &recording);

    EXPECT_NE(recording.find("\xC9" + std::string(37, '\xCD') + "\xBB"), std::string::npos);
    EXPECT_NE(recording.find("\xBA KORVADE V1.0  from Varnelhollow BBS \xBA"), std::string::npos);
    EXPECT_EQ(recording.find("╔"), std::string::npos) << "UTF-8 sent to a non-UTF-8 terminal";
    EXPECT_NE(recording.find("A?[2J?[HB.CFG "), std::string::npos);
    // Still drawn as a screen: the text rows in their place, nothing else changed.
    EXPECT_EQ(rows[4], "ERROR  64 occurred on file A?[2J?[HB.CFG");
    EXPECT_EQ(wrappedLine(rows, 6, 2), escapedNameCause);
    expectBlankFrom(rows, 8);
    EXPECT_EQ(cursor(), std::make_pair(8, 1));
}

// The character set follows the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty, whether or not its locale is installed; with none of them set the locale is C,
// which gets the code page 437 bytes.
TEST_F(TerminalRun, TheCharacterSetFollowsTheLocaleVariablesThatAreSet) {
    const std::string cp437Top = "\xC9" + std::string(37, '\xCD') + "\xBB";
    std::string utf8Top = "╔";
    for (int i = 0; i < 37; ++i) utf8Top += "═";
    utf8Top += "╗";
    struct Case {
        const char* name;
        const char* variables;
        bool utf8;
    };
    const Case cases[] = {
        {"none of them set", "unset LC_ALL LC_CTYPE LANG;", false},
        {"LANG alone, a UTF-8 locale not installed", "unset LC_ALL LC_CTYPE; LANG=xx_XX.UTF-8",
         true},
        {"LC_CTYPE empty before LANG", "unset LC_ALL; LC_CTYPE= LANG=xx_XX.UTF-8", true},
        {"LC_ALL not installed over a UTF-8 LANG",
         "unset LC_CTYPE; LC_ALL=xx_XX.ISO-8859-1 LANG=C.UTF-8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "run-args.sh", std::string(c.variables) + " exec " + binary() +
                                            " \"$(printf 'A\\033[2JB.CFG')\"\n");
        std::string recording;
        const auto rows = runInPane("sh ./run-args.sh", &recording);
        EXPECT_NE(recording.find(c.utf8 ? utf8Top : cp437Top), std::string::npos);
        EXPECT_EQ(recording.find(c.utf8 ? cp437Top : utf8Top), std::string::npos);
        EXPECT_EQ(rows[4],
                  std::string("ERROR  64 occurred on file A") + (c.utf8 ? "←" : "?") + "[2JB.CFG");
        TearDown();
        SetUp();
    }
}

// TERM=dumb, or no TERM: no control sequence at all, the lines as a teletype prints
// them, below what was on the screen before.
TEST_F(TerminalRun, ADumbTerminalGetsPlainLinesAndNoControl) {
    for (const char* term : {"TERM=dumb", "TERM=", "unset TERM;"}) {
        SCOPED_TRACE(term);
        writeFile(dir_ / "run-args.sh",
                  std::string(term) + " exec " + binary() + " \"$(printf 'A\\033[2JB.CFG')\"\n");
        std::string recording;
        const auto rows = runInPane("printf 'old text\\n'; sh ./run-args.sh", &recording);

        EXPECT_EQ(rows[0], "old text");
        for (std::size_t i = 0; i < signOnRows.size(); ++i) {
            EXPECT_EQ(rows[i + 1], signOnRows[i]) << "row " << i + 2;
        }
        EXPECT_EQ(rows[5], "ERROR  64 occurred on file A←[2JB.CFG");
        EXPECT_EQ(wrappedLine(rows, 7, 2),
                  "korvade: error 64 on A\\x1B[2JB.CFG: the component \"A\\x1B\" holds \"\\x1B\", "
                  "a byte that no DOS name may hold (a control, or one of \" + , : ; < = > [ ] |)");
        expectBlankFrom(rows, 9);
        const std::size_t programStart = recording.find("old text\r\n") + 10;
        ASSERT_LE(programStart, recording.size());
        EXPECT_EQ(recording.find('\x1b', programStart), std::string::npos)
            << "a control sequence on a dumb terminal";
        // CR LF, which the terminal's output processing makes CR CR LF.
        EXPECT_NE(recording.find(signOnRows[3] + "\r\r\n"), std::string::npos) << "plain lines";
        TearDown();
        SetUp();
    }
}

// The help and the version go to standard output and leave the screen as it was; a
// redirected one does not clear the terminal either.
TEST_F(TerminalRun, HelpAndVersionLeaveTheScreenAsItIs) {
    const auto rows =
        runInPane("clear; printf 'old text\\n'; " + binary() + " --help; " + binary() +
                  " --version > version.txt; " + binary() + " /? > help.txt");
    const std::string usage = runCommand(binary() + " -h");
    const auto usageLines = static_cast<std::size_t>(std::count(usage.begin(), usage.end(), '\n'));
    ASSERT_LT(usageLines, rows.size());
    EXPECT_EQ(rows[0], "old text");
    EXPECT_EQ(rows[1], usage.substr(0, usage.find('\n')));
    EXPECT_EQ(rows[usageLines], "Full reference: man korvade");
    std::ifstream version(dir_ / "version.txt");
    std::string line;
    std::getline(version, line);
    EXPECT_EQ(line, "korvade 1.0.0");
    EXPECT_TRUE(fs::exists(dir_ / "help.txt"));
    EXPECT_EQ(fs::file_size(dir_ / "help.txt"), runCommand(binary() + " -h").size());
    EXPECT_FALSE(fs::exists(dir_ / "KORVADE.CFG"));
}

TEST_F(TerminalRun, TheTerminalScrollsWholeAgainAfterTheRun) {
    // A missing settings file ends the run early; what the shell prints afterwards must
    // scroll the whole screen, the bottom row included.
    const auto rows = runInPane(binary() + "; i=1; while [ $i -le 30 ]; do echo after $i; " +
                                "i=$((i + 1)); done");

    // From row 6, thirty lines scroll the screen eleven times.
    EXPECT_EQ(rows[0], "after 7");
    EXPECT_EQ(rows[22], "after 29");
    EXPECT_EQ(rows[23], "after 30");
    EXPECT_EQ(rows[24], "");
}

// A run on the terminal sets no modes of its own (only the scrolling region, whose reset
// it keeps), so it puts none back: the terminal's modes after the run are the ones the
// shell had set before it, not some others saved or made up.
TEST_F(TerminalRun, ARunThatSetNoModesPutsNoneBack) {
    writeFile(dir_ / "CALLINFO.BBS", callerFile());
    writeFile(dir_ / "KORVADE.CFG", crlfLines({"VARNELHOLLOW BBS", "JANE", "SYSOP", "", "", "1"}));
    const auto rows = runInPane("stty -echo -icanon min 1; stty -a > stty-before; " + binary() +
                                "; echo $? > status; stty -a > stty-after; stty sane");
    expectSignOnBox(rows);
    EXPECT_EQ(rows[5], "creating DORINFO1.DEF");
    EXPECT_EQ(readFile(dir_ / "status"), "0\n");
    EXPECT_NE(readFile(dir_ / "stty-before").find("-echo"), std::string::npos);
    EXPECT_EQ(readFile(dir_ / "stty-after"), readFile(dir_ / "stty-before"));
}

// A fatal report with both ends on the terminal: the run waits for one key, shows
// nothing of it, and leaves the terminal's modes as it found them.
TEST_F(TerminalRun, AFatalReportAtTheTerminalWaitsForOneKey) {
    writeFile(dir_ / "prompt.sh",
              withoutOwnVariables + "stty -a > stty-before\n'" + KEY_PROMPT_DRIVER +
                  "'\necho $? > status\nstty -a > stty-after\n: > finished\nexec sleep 60\n");
    const std::string start =
        tmux() + " new-session -d -x 80 -y 25 -c '" + dir_.string() + "' 'sh ./prompt.sh'";
    ASSERT_EQ(std::system(start.c_str()), 0);

    const auto waitUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    const std::string prompt = "Hit any key to return to system";
    ASSERT_TRUE(waitUntil([&] { return capture().find(prompt) != std::string::npos; }));
    // The prompt stays until a key comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(dir_ / "status")) << "the run ended without waiting for a key";

    runCommand(tmux() + " send-keys z");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ / "finished"); }));

    std::ifstream statusFile(dir_ / "status");
    std::string status;
    std::getline(statusFile, status);
    EXPECT_EQ(status, "75");  // the first failure: the door file's write-out

    const std::string pane = capture();
    EXPECT_NE(pane.find("ERROR  75 occurred on file C:\\DOORS\\DORINFO1.DEF"), std::string::npos);
    EXPECT_NE(pane.find("Path/File access error in line No line number in module KORVADE  at "
                        "address "),
              std::string::npos);
    EXPECT_EQ(pane.find("z"), std::string::npos) << "the key was echoed";

    EXPECT_EQ(readFile(dir_ / "stty-after"), readFile(dir_ / "stty-before"));
}

}  // namespace
