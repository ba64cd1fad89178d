#include <glob.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/caller_file.h"
#include "support/child_process.h"
#include "support/dos_text.h"
#include "support/scratch_directory.h"
#include "support/sign_on_box.h"

namespace {

namespace fs = std::filesystem;

using korvade::testing::CallerFile;
using korvade::testing::crlfLines;
using korvade::testing::readFile;
using korvade::testing::RunOptions;
using korvade::testing::runProgram;
using korvade::testing::RunResult;
using korvade::testing::ScratchDirectory;
using korvade::testing::signOnBytes;
using korvade::testing::writeFile;

// The built binary in a temporary directory of its own, standard output sent to a
// file, standard input from /dev/null and no controlling terminal.
class RunE2eTest : public ::testing::Test {
  protected:
    // The run sees this process's environment without its drive variables, and then the
    // variables given, on a drive of its own unless they map drives.
    RunResult run(const std::vector<std::string>& arguments = {},
                  const std::vector<std::string>& variables = {}, const fs::path& workIn = {}) {
        RunOptions options;
        options.arguments = arguments;
        options.variables = variables;
        options.ownDrive = true;
        options.outputDirectory = outputs.path();
        return runProgram(KORVADE_BINARY, workIn.empty() ? dir : workIn, options);
    }

    void writeBoard(std::vector<std::string> settings, const std::string& callerNode = "4") {
        writeFile(dir / "KORVADE.CFG", crlfLines(settings));
        const std::string caller = CallerFile()
                                       .name("Rosalind Achterberg")
                                       .city("Bay City, MI")
                                       .homePhone("989-555-0110")
                                       .businessPhone("989-555-0111")
                                       .graphics("COLOR")
                                       .dataBits("8")
                                       .connection("REMOTE")
                                       .port("COM2")
                                       .speed("19200")
                                       .node(callerNode)
                                       .bytes();
        writeFile(dir / "wildcat" / "CALLINFO.BBS", caller);
        fs::create_directories(dir / "doors");
    }

    static std::vector<std::string> settings(std::string node = "0") {
        return {"Varnelhollow BBS", "Edda", "Marsh", "WILDCAT\\", "DOORS\\", std::move(node)};
    }

    const ScratchDirectory scratch{ScratchDirectory::inTemporaryDirectory("korvade-e2e-")};
    const fs::path dir = scratch.path();
    // The run's standard output and error, beside the directory and not in it.
    const ScratchDirectory outputs{ScratchDirectory::inTemporaryDirectory("korvade-e2e-out-")};
};

TEST_F(RunE2eTest, GoodRunWritesTheDoorFileByteForByte) {
    writeBoard(settings());
    const RunResult result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading WILDCAT\\CALLINFO.BBS\r\n"
                                 "creating DOORS\\DORINFO4.DEF\r\n");
    // The door file gets a lower-case host name, which doors on the host look for.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "doors"), {}),
              std::vector<fs::path>{dir / "doors" / "dorinfo4.def"});
    EXPECT_EQ(
        readFile(dir / "doors" / "dorinfo4.def"),
        crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "COM2", "19200 BAUD,N,8,1", "0", "Rosalind",
                   "Achterberg", "Bay City, MI", "1", "989-555-0110", "989-555-0111"}));
}

// A door's launch script runs with the caller's line as its controlling terminal and
// sends korvade's streams to logs: the caller sees nothing of the run, good or failed,
// even with a TERM that takes control sequences.
TEST_F(RunE2eTest, RedirectedRunShowsTheCallersTerminalNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string output;
        std::string errorsStart;
    };
    const Case cases[] = {
        {"good run",
         {},
         0,
         signOnBytes() + "reading WILDCAT\\CALLINFO.BBS\r\ncreating DOORS\\DORINFO4.DEF\r\n",
         ""},
        {"failed run",
         {"NOSUCH.CFG"},
         53,
         signOnBytes() + "ERROR  53 occurred on file NOSUCH.CFG \r\n",
         "korvade: error 53 on NOSUCH.CFG: "},
    };
    writeBoard(settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.arguments = c.arguments;
        options.variables = {"TERM=xterm"};
        options.ownDrive = true;
        options.output = korvade::testing::Output::fileUnderTerminal;
        options.outputDirectory = outputs.path();
        const RunResult result = runProgram(KORVADE_BINARY, dir, options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        // The cause line goes to standard error's file, not to the terminal.
        EXPECT_EQ(result.errors.substr(0, c.errorsStart.size()), c.errorsStart);
        EXPECT_EQ(result.errors.empty(), c.errorsStart.empty());
        EXPECT_EQ(result.terminal, "") << "bytes reached the caller's terminal";
    }
}

// A WILDCAT! 2 caller file: 36 lines in its own layout.
std::vector<std::string> wildcatCaller() {
    return {"ROSALIND ACHTERBERG",
            "5",
            "BAY CITY, MI",
            "50",
            "42",
            "COLOR",
            "LILAC",
            "317",
            "18",
            "20:05",
            "20:05 03/12/95",
            "1",
            "0",
            "0",
            "10",
            "2048",
            "989-555-0110",
            "03/09/95 19:30",
            "EXPERT",
            "Z",
            "03/01/95",
            "88",
            "24",
            "5120",
            "12",
            "140",
            "8  { Databits }",
            "REMOTE",
            "COM2",
            "06/30/62",
            "19200",
            "FALSE",
            "MNP/ARQ Connection",
            "03/12/95 20:05",
            "4",
            "2"};
}

// The lines, each followed by the line end that the shape gives for its number.
std::string withLineEnds(const std::vector<std::string>& lines,
                         const std::function<std::string(std::size_t)>& endOfLine) {
    std::string bytes;
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        bytes += lines[number - 1] + endOfLine(number);
    }
    return bytes;
}

// Boards end their lines with CR LF (WILDCAT!, the DOS boards), with CR alone or with LF
// alone (their Unix builds): every shape of the same lines gives the same door file, and
// so does a settings file written by a Linux editor. A file with no CR in its first block
// (here a caller line 2 of 600 bytes fills it) is an LF file, which ends a line at CR LF
// too.
TEST_F(RunE2eTest, EveryLineEndShapeGivesTheSameDoorFile) {
    struct Shape {
        const char* name;
        std::function<std::string(std::size_t)> settingsEnd;
        std::function<std::string(std::size_t)> callerEnd;
        std::size_t line2Bytes = 1;
    };
    const auto crlf = [](std::size_t) { return std::string("\r\n"); };
    const Shape shapes[] = {
        {"CR LF", crlf, crlf},
        {"LF", crlf, [](std::size_t) { return std::string("\n"); }},
        {"CR", crlf, [](std::size_t) { return std::string("\r"); }},
        {"LF, with CR LF on lines 17 to 29 after the first block", crlf,
         [](std::size_t line) { return std::string(line >= 17 && line <= 29 ? "\r\n" : "\n"); },
         600},
        {"no line end after the last line", crlf,
         [](std::size_t line) { return std::string(line == 36 ? "" : "\r\n"); }},
        {"settings file with LF line ends", [](std::size_t) { return std::string("\n"); }, crlf},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        fs::remove_all(dir / "doors");
        fs::create_directories(dir / "doors");
        writeFile(dir / "KORVADE.CFG", withLineEnds(settings(), shape.settingsEnd));
        std::vector<std::string> caller = wildcatCaller();
        caller[1] = std::string(shape.line2Bytes, '5');
        writeFile(dir / "wildcat" / "CALLINFO.BBS", withLineEnds(caller, shape.callerEnd));
        const RunResult result = run();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, signOnBytes() +
                                     "reading WILDCAT\\CALLINFO.BBS\r\n"
                                     "creating DOORS\\DORINFO4.DEF\r\n");
        EXPECT_EQ(readFile(dir / "doors" / "dorinfo4.def"),
                  crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "COM2", "19200 BAUD,N,8,1", "0",
                             "ROSALIND", "ACHTERBERG", "BAY CITY, MI", "1", "50", "42"}));
    }
}

// A caller file with a CR in its first block reads an LF as data, as DOS did, so that
// an LF a caller got into a field moves no later line up: here lines 7 (the password)
// and 33 hold LFs and the door file is the one of the plain lines, and LFs typed into the
// name to forge a security level and minutes (lines 4 and 5) give 5 on the door line
// that holds them. WWIV on Linux ends lines 17 to 29 with LF and the others with CR LF:
// those lines and line 30 are one caller line, too few lines are left, and the run fails
// with 62 where the door would have got no port and no speed; a file whose LF lines come
// first is joined the same way.
TEST_F(RunE2eTest, FileWithACrInItsFirstBlockReadsAnLfAsData) {
    writeFile(dir / "KORVADE.CFG", crlfLines(settings("4")));
    fs::create_directories(dir / "doors");
    struct Case {
        const char* name;
        std::string caller;
        int status;
        std::string cause;  // a good run's: none
    };
    std::vector<std::string> lineFeedsInside = wildcatCaller();
    lineFeedsInside[6] = "LILAC\n255\n9999";
    lineFeedsInside[32] = "\n\rMNP\n\rARQ";
    std::vector<std::string> forgedName = wildcatCaller();
    forgedName[0] = "MARGOT FENWICK\nX\nCITY\n255\n9999";
    std::vector<std::string> wwiv = wildcatCaller();
    wwiv.resize(31);
    const auto crlf = [](std::size_t) { return std::string("\r\n"); };
    const auto lfOn17To29 = [](std::size_t line) {
        return std::string(line >= 17 && line <= 29 ? "\n" : "\r\n");
    };
    const auto tooFew = [](int lines) {
        return "korvade: error 62 on WILDCAT\\CALLINFO.BBS: the caller file has only " +
               std::to_string(lines) +
               " lines; the door lines read up to line 31: the board may not have finished "
               "writing it\n";
    };
    const Case cases[] = {
        {"LFs inside two lines", withLineEnds(lineFeedsInside, crlf), 0, ""},
        {"LFs typed into the name", withLineEnds(forgedName, crlf), 5,
         "korvade: error 5 on DOORS\\DORINFO4.DEF: door line 8, from line 1 of the caller file, "
         "holds an LF as its byte 8: door kits end a line at an LF, and every later door line "
         "would move\n"},
        {"WWIV on Linux, 31 lines with LF on lines 17 to 29", withLineEnds(wwiv, lfOn17To29), 62,
         tooFew(18)},
        {"WWIV-like mix of 36 lines", withLineEnds(wildcatCaller(), lfOn17To29), 62, tooFew(23)},
        {"LF on lines 1 to 16 and 30 to 36, CR LF on 17 to 29",
         withLineEnds(wildcatCaller(),
                      [](std::size_t line) {
                          return std::string(line >= 17 && line <= 29 ? "\r\n" : "\n");
                      }),
         62, tooFew(14)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(dir / "doors");
        fs::create_directories(dir / "doors");
        writeFile(dir / "wildcat" / "CALLINFO.BBS", item.caller);
        const RunResult result = run();
        EXPECT_EQ(result.status, item.status);
        EXPECT_EQ(result.errors, item.cause);
        if (item.status == 62) {
            EXPECT_EQ(result.output, signOnBytes() +
                                         "reading WILDCAT\\CALLINFO.BBS\r\n"
                                         "ERROR  62 occurred on file WILDCAT\\CALLINFO.BBS \r\n");
        }
        if (item.status != 0) {
            EXPECT_TRUE(fs::is_empty(dir / "doors"));
            continue;
        }
        EXPECT_EQ(result.output, signOnBytes() +
                                     "reading WILDCAT\\CALLINFO.BBS\r\n"
                                     "creating DOORS\\DORINFO4.DEF\r\n");
        EXPECT_EQ(readFile(dir / "doors" / "dorinfo4.def"),
                  crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "COM2", "19200 BAUD,N,8,1", "0",
                             "ROSALIND", "ACHTERBERG", "BAY CITY, MI", "1", "50", "42"}));
    }
}

// /etc/korvade/node1.conf is reached by its 8.3 name, NODE1.CON, for reading. The tree
// lies on the run's own drive, where no other test's entries stand beside it.
TEST_F(RunE2eTest, SettingsFileReadByTheEightThreeNameOfItsLongName) {
    writeBoard(settings("2"));
    // A host path from the root of the current drive, as with C: on the host's root.
    writeFile(dir / "etc" / "korvade" / "node1.conf", crlfLines(settings("2")));
    const RunResult result = run({"/etc/korvade/node1.conf"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading WILDCAT\\CALLINFO.BBS\r\n"
                                 "creating DOORS\\DORINFO2.DEF\r\n");
    EXPECT_TRUE(fs::exists(dir / "doors" / "dorinfo2.def"));
}

// A leftover beside a missing fixed name never stands in for it, though its 8.3 form is
// the name: the caller file and the default settings file answer only by their own
// names. The run stops with 53 and writes no door file.
TEST_F(RunE2eTest, LeftoversNeverStandInForTheCallerFileOrTheDefaultSettingsFile) {
    struct Case {
        const char* name;
        fs::path missing;
        fs::path leftover;
        std::string afterSignOn;
    };
    const std::string callerFailed =
        "reading WILDCAT\\CALLINFO.BBS\r\nERROR  53 occurred on file WILDCAT\\CALLINFO.BBS \r\n";
    const Case cases[] = {
        {"CALLINFO.BBS~", "wildcat/CALLINFO.BBS", "wildcat/CALLINFO.BBS~", callerFailed},
        {"callinfo.bbs-old", "wildcat/CALLINFO.BBS", "wildcat/callinfo.bbs-old", callerFailed},
        {"callinfo.bbs_node2", "wildcat/CALLINFO.BBS", "wildcat/callinfo.bbs_node2", callerFailed},
        {"KORVADE.CFG~", "KORVADE.CFG", "KORVADE.CFG~",
         "ERROR  53 occurred on file KORVADE.CFG \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        writeBoard(settings());
        fs::rename(dir / c.missing, dir / c.leftover);
        const RunResult result = run();
        EXPECT_EQ(result.status, 53);
        EXPECT_EQ(result.output, signOnBytes() + c.afterSignOn);
        EXPECT_TRUE(fs::is_empty(dir / "doors"));
    }
    // Named on the command line, the same leftover is the sysop's choice.
    fs::rename(dir / "KORVADE.CFG~", dir / "korvade.cfg_node4");
    const RunResult named = run({"korvade.cfg"});
    EXPECT_EQ(named.status, 0) << named.output;
    EXPECT_TRUE(fs::exists(dir / "doors" / "dorinfo4.def"));
}

// Two host entries with one DOS name: the run cannot tell which one is meant, so it
// reads and writes neither.
TEST_F(RunE2eTest, TwoHostEntriesWithOneDosNameAreRefused) {
    struct Case {
        const char* name;
        fs::path twin;
        int status;
        const char* failedName;
        bool doorLine;
    };
    const Case cases[] = {
        {"caller file case twins", "wildcat/callinfo.bbs", 75, "WILDCAT\\CALLINFO.BBS", false},
        {"door directory case twins", "DOORS/", 76, "DOORS\\DORINFO4.DEF", true},
        {"door file case twins", "doors/DORINFO4.DEF", 75, "DOORS\\DORINFO4.DEF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        writeBoard(settings());
        writeFile(dir / "doors" / "dorinfo4.def", "old door\r\n");
        if (c.twin.filename().empty()) {
            fs::create_directories(dir / c.twin);
        } else {
            writeFile(dir / c.twin, "twin\r\n");
        }
        const RunResult result = run();
        EXPECT_EQ(result.status, c.status);
        std::string expected = signOnBytes() + "reading WILDCAT\\CALLINFO.BBS\r\n";
        if (c.doorLine) expected += "creating DOORS\\DORINFO4.DEF\r\n";
        EXPECT_EQ(result.output, expected + "ERROR  " + std::to_string(c.status) +
                                     " occurred on file " + c.failedName + " \r\n");
        EXPECT_EQ(readFile(dir / "doors" / "dorinfo4.def"), "old door\r\n");
        if (fs::is_regular_file(dir / c.twin)) EXPECT_EQ(readFile(dir / c.twin), "twin\r\n");
        EXPECT_TRUE(!fs::is_directory(dir / c.twin) || fs::is_empty(dir / c.twin));
    }
}

TEST_F(RunE2eTest, MissingSettingsFileGivesTheThirtyNineCharacterLine) {
    const RunResult result = run();
    EXPECT_EQ(result.status, 53);
    const std::string line = "ERROR  53 occurred on file KORVADE.CFG ";
    ASSERT_EQ(line.size(), 39u);
    EXPECT_EQ(result.output, signOnBytes() + line + "\r\n");
}

TEST_F(RunE2eTest, SettingsFileOfFiveLinesRunsPastItsEnd) {
    writeBoard(settings());
    auto five = settings();
    five.pop_back();
    writeFile(dir / "my.cfg", crlfLines(five));
    const RunResult result = run({"my.cfg"});
    EXPECT_EQ(result.status, 62);
    EXPECT_EQ(result.output, signOnBytes() + "ERROR  62 occurred on file MY.CFG \r\n");
}

TEST_F(RunE2eTest, MissingCallerFileOrItsDirectory) {
    struct Case {
        const char* name;
        std::string callerDir;
        int status;
    };
    const std::vector<Case> cases = {
        {"file missing", "DOORS\\", 53},
        {"directory missing", "NOWHERE\\", 76},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = settings();
        lines[3] = c.callerDir;
        writeBoard(lines);
        const RunResult result = run();
        EXPECT_EQ(result.status, c.status);
        const std::string path = c.callerDir + "CALLINFO.BBS";
        EXPECT_EQ(result.output, signOnBytes() + "reading " + path + "\r\nERROR  " +
                                     std::to_string(c.status) + " occurred on file " + path +
                                     " \r\n");
    }
}

// Door kits read a door line as two when it does not fit their line buffer with its CR
// LF and a NUL (more than 252 bytes; door line 5, more than 77), and one that holds an LF
// too, and every later line moves: a 253-byte city, a speed of 67 digits, or a city typed
// as TOWN, Ctrl-J, 1, Ctrl-J, 9999, Ctrl-J, 600 into a CR LF caller file, would set the
// door's security level and time. Such a run fails with 5 on the door file after its
// "creating " line, before the door file is looked up: an old door file stays as it was,
// a missing door directory gives 5 and not 76, and a door file on the screen or the
// console device shows no door line. A city of 252 bytes and a speed of 66 digits are
// written whole.
TEST_F(RunE2eTest, DoorLineThatDoorKitsMisreadGives5AndTouchesNoDoorFile) {
    struct Case {
        const char* name;
        std::string doorDir;
        std::string city;
        std::string speed;
        std::string cause;  // after the door line's number and source; empty: a good run
    };
    const std::string forged = "TOWN\n1\n9999\n600";
    const auto cityTooLong = [](std::size_t bytes) {
        return "door line 9, from line 3 of the caller file, would hold " + std::to_string(bytes) +
               " bytes: door kits read it as two lines when it holds more than 252 bytes (their "
               "255-byte buffer for it holds 252 bytes, the CR LF and a NUL)";
    };
    const std::string cityLineFeed =
        "door line 9, from line 3 of the caller file, holds an LF as its byte 5: door kits end "
        "a line at an LF";
    const std::string speedTooLong =
        "door line 5, from line 31 of the caller file, would hold 78 bytes: door kits read it "
        "as two lines when it holds more than 77 bytes (their 80-byte buffer for it holds 77 "
        "bytes, the CR LF and a NUL)";
    const std::string city300(300, 'C');
    const Case cases[] = {
        {"city of 300 bytes, old door file", "DOORS\\", city300, "", cityTooLong(300)},
        {"city of 253 bytes, old door file", "DOORS\\", std::string(253, 'C'), "",
         cityTooLong(253)},
        {"city of 254 bytes, old door file", "DOORS\\", std::string(254, 'C'), "",
         cityTooLong(254)},
        {"speed of 67 digits, old door file", "DOORS\\", "", std::string(67, '9'), speedTooLong},
        {"city with LFs, old door file", "DOORS\\", forged, "", cityLineFeed},
        {"city of 300 bytes, door directory missing", "NODOORS\\", city300, "", cityTooLong(300)},
        {"city of 300 bytes, door file on the screen", "SCRN:", city300, "", cityTooLong(300)},
        {"city with LFs, door file on the screen", "SCRN:", forged, "", cityLineFeed},
        {"city of 300 bytes, door file on the console", "CONS:", city300, "", cityTooLong(300)},
        {"city of 252 bytes", "DOORS\\", std::string(252, 'C'), "", ""},
        {"speed of 66 digits", "DOORS\\", "", std::string(66, '9'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = settings("1");
        lines[4] = c.doorDir;
        writeBoard(lines);
        writeFile(dir / "wildcat" / "CALLINFO.BBS",
                  CallerFile().name("ROSALIND ACHTERBERG").city(c.city).speed(c.speed).bytes());
        const std::string before = "the door file of the caller before\r\n";
        writeFile(dir / "doors" / "dorinfo1.def", before);
        const RunResult result = run();
        const std::string door = c.doorDir + "DORINFO1.DEF";
        if (c.cause.empty()) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(readFile(dir / "doors" / "dorinfo1.def"),
                      crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "", c.speed + " BAUD,E,7,1",
                                 "0", "ROSALIND", "ACHTERBERG", c.city, "0", "", ""}));
            continue;
        }
        EXPECT_EQ(result.status, 5);
        EXPECT_EQ(result.output, signOnBytes() + "reading WILDCAT\\CALLINFO.BBS\r\ncreating " +
                                     door + "\r\nERROR   5 occurred on file " + door + " \r\n");
        EXPECT_EQ(result.errors, "korvade: error 5 on " + door + ": " + c.cause +
                                     ", and every later door line would move\n");
        EXPECT_EQ(readFile(dir / "doors" / "dorinfo1.def"), before);
        EXPECT_FALSE(fs::exists(dir / "nodoors"));
    }
}

// The names door kits search for, as OpenDoors makes them: dorinfo<n>.def for nodes 1 to
// 9, and for 10 to 35 dorinfo<L>.def with L the node plus 55 as a character, A for 10.
std::string doorKitName(int node) {
    const char mark = node < 10 ? static_cast<char>('0' + node) : static_cast<char>(node + 55);
    return std::string("dorinfo") + mark + ".def";
}

// The kit's search: a glob() of the door directory, which tells the cases apart.
std::vector<std::string> doorKitSearch(const fs::path& directory, int node) {
    std::vector<std::string> found;
    glob_t matches{};
    if (::glob((directory / doorKitName(node)).c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) found.emplace_back(matches.gl_pathv[i]);
    }
    ::globfree(&matches);
    return found;
}

// Nodes 10 to 35 are named by the letters of door kits, from settings line 6 or from
// caller line 35; a door kit's own search finds the door file korvade created.
TEST_F(RunE2eTest, DoorKitsFindTheDoorFileOfEveryNode) {
    struct Case {
        const char* name;
        std::string settingsNode;
        std::string callerNode;
        std::string shown;  // the door name on the console
        int kitNode;        // the node the door is told; 0: the run fails with 64
    };
    const Case cases[] = {
        {"node 9", "9", "4", "DORINFO9.DEF", 9},
        {"node 10", "10", "4", "DORINFOA.DEF", 10},
        {"node 12 from caller line 35", "0", "12", "DORINFOC.DEF", 12},
        {"node 35", "35", "4", "DORINFOZ.DEF", 35},
        {"node 36", "36", "4", "DORINFO36.DEF", 0},
        {"node A", "A", "4", "DORINFOA.DEF", 10},
        {"node a", "a", "4", "DORINFOa.DEF", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "doors");
        writeBoard(settings(c.settingsNode), c.callerNode);
        const RunResult result = run();
        const std::string shown = signOnBytes() + "reading WILDCAT\\CALLINFO.BBS\r\n" +
                                  "creating DOORS\\" + c.shown + "\r\n";
        if (c.kitNode == 0) {
            EXPECT_EQ(result.status, 64);
            EXPECT_EQ(result.output,
                      shown + "ERROR  64 occurred on file DOORS\\" + c.shown + " \r\n");
            EXPECT_EQ(result.errors,
                      "korvade: error 64 on DOORS\\DORINFO36.DEF: node 36 makes DORINFO36.DEF, "
                      "which is no 8.3 name: nodes are 1 to 9, A to Z, or 10 to 35; the node is "
                      "settings line 6\n");
            EXPECT_TRUE(fs::is_empty(dir / "doors"));
            continue;
        }
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, shown);
        EXPECT_EQ(result.errors, "");
        const fs::path created = dir / "doors" / doorKitName(c.kitNode);
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "doors"), {}),
                  std::vector<fs::path>{created});
        EXPECT_EQ(doorKitSearch(dir / "doors", c.kitNode), std::vector<std::string>{created});
    }
}

// A door file from before, named as an earlier korvade or a DOS board made it, is found
// in any case and rewritten under its own name, though a door kit's search misses it.
TEST_F(RunE2eTest, AnOlderDoorFileIsRewrittenUnderItsOwnName) {
    for (const char* older : {"dorinfoa.def", "DORINFOA.DEF"}) {
        SCOPED_TRACE(older);
        fs::remove_all(dir / "doors");
        writeBoard(settings("10"));
        writeFile(dir / "doors" / older, "an older and longer door file\r\n");
        const RunResult result = run();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "doors"), {}),
                  std::vector<fs::path>{dir / "doors" / older});
        EXPECT_EQ(readFile(dir / "doors" / older).substr(0, 18), "Varnelhollow BBS\r\n");
        EXPECT_EQ(doorKitSearch(dir / "doors", 10), std::vector<std::string>{});
    }
}

// A board that failed to write the caller file, or has not finished it, leaves fewer
// lines than the door lines read (31), or none, or NUL bytes alone; a Ctrl-Z typed into a
// field ends the file there. The run fails with 62 on the caller file, saying how many
// lines it had and where a Ctrl-Z stood, and the launch script starts no door.
TEST_F(RunE2eTest, CallerFileOfFewerThan31LinesGives62AndNoDoorFile) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string cause;  // after "the caller file "; empty: a good run
    };
    const std::string unfinished =
        "; the door lines read up to line 31: the board may not have finished writing it";
    const std::string caller = crlfLines(wildcatCaller());
    std::string thirtyLines = caller;
    std::string thirtyOneLines = caller;
    for (std::string* lines : {&thirtyLines, &thirtyOneLines}) {
        std::size_t end = 0;
        for (int line = 0; line < (lines == &thirtyLines ? 30 : 31); ++line) {
            end = lines->find("\r\n", end) + 2;
        }
        lines->resize(end);
    }
    std::string ctrlZInCity = caller;
    ctrlZInCity.replace(ctrlZInCity.find("BAY CITY"), 3, "BA\x1A");
    const Case cases[] = {
        {"zero bytes", "", "is empty" + unfinished},
        {"NULs only", std::string(100, '\0'), "holds nothing but NUL bytes" + unfinished},
        {"NUL then Ctrl-Z",
         std::string("\0\x1A"
                     "JOHN\r\n",
                     8),
         "holds nothing but NUL bytes; the door lines read up to line 31: a Ctrl-Z, which ends a "
         "DOS text file, stands at byte 2 of line 1 (a caller may have typed it, or the board "
         "may not have finished writing the file)"},
        {"Ctrl-Z first",
         "\x1A"
         "JOHN\r\n",
         "has no line; the door lines read up to line 31: a Ctrl-Z, which ends a DOS text file, "
         "stands at byte 1 of line 1 (a caller may have typed it, or the board may not have "
         "finished writing the file)"},
        {"CR LF alone", "\r\n", "has only 1 line" + unfinished},
        {"30 lines", thirtyLines, "has only 30 lines" + unfinished},
        {"a Ctrl-Z typed into the city", ctrlZInCity,
         "has only 3 lines; the door lines read up to line 31: a Ctrl-Z, which ends a DOS text "
         "file, stands at byte 3 of line 3 (a caller may have typed it, or the board may not "
         "have finished writing the file)"},
        {"31 lines", thirtyOneLines, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "doors");
        writeBoard(settings("2"));
        writeFile(dir / "wildcat" / "CALLINFO.BBS", c.bytes);
        const RunResult result = run();
        const std::string reading = signOnBytes() + "reading WILDCAT\\CALLINFO.BBS\r\n";
        if (!c.cause.empty()) {
            EXPECT_EQ(result.status, 62);
            EXPECT_EQ(result.output,
                      reading + "ERROR  62 occurred on file WILDCAT\\CALLINFO.BBS \r\n");
            EXPECT_EQ(
                result.errors,
                "korvade: error 62 on WILDCAT\\CALLINFO.BBS: the caller file " + c.cause + "\n");
            EXPECT_TRUE(fs::is_empty(dir / "doors"));
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.output, reading + "creating DOORS\\DORINFO2.DEF\r\n");
            EXPECT_TRUE(fs::exists(dir / "doors" / "dorinfo2.def"));
        }
    }
}

// The README's usage block, between <!-- usage --> and <!-- /usage --> and its fence.
std::string readmeUsage() {
    const std::string readme = readFile(fs::path(KORVADE_SOURCE_DIR) / "README.md");
    const std::string open = "<!-- usage -->\n```\n";
    const std::size_t start = readme.find(open);
    const std::size_t end = readme.find("```\n<!-- /usage -->");
    if (start == std::string::npos || end == std::string::npos) return "no usage block";
    return readme.substr(start + open.size(), end - start - open.size());
}

// Every file of the directory with its bytes and its time of change.
std::vector<std::string> snapshot(const fs::path& dir) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string line = entry.path().string() + " " +
                           std::to_string(entry.last_write_time().time_since_epoch().count());
        if (entry.is_regular_file()) line += " " + readFile(entry.path());
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_F(RunE2eTest, HelpAndVersionPrintAndTouchNothing) {
    writeBoard(settings());
    const std::vector<std::string> before = snapshot(dir);
    struct OptionCase {
        const char* tail;
        std::string output;
    };
    const std::vector<OptionCase> cases = {
        {"--help", readmeUsage()},
        {"-h", readmeUsage()},
        {"/?", readmeUsage()},
        {"--version", "korvade 1.0.0\n"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.tail);
        const RunResult result = run({c.tail});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(snapshot(dir), before) << "a file was touched";
    }
}

// The usage text fits a 24-line, 80-column terminal and gives each settings line a line
// of its own; the detail is the manual page's.
TEST_F(RunE2eTest, UsageFitsOneScreenAndNamesEachSettingsLine) {
    const std::string usage = run({"--help"}).output;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < usage.size();) {
        const std::size_t end = usage.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the usage text does not end with a line end";
        lines.push_back(usage.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_LE(lines.size(), 24U);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80U) << line;
    for (const char number : std::string_view("123456")) {
        const std::string start = std::string("  ") + number + "  ";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.starts_with(start); }),
                  1)
            << "settings line " << number;
    }
}

// Help and version text that cannot be written is a failure a script can see: 61 when
// standard output has no room (the full device, a file past its size limit), 57 when
// it fails otherwise (closed, or a pipe whose reader is gone). Nothing else is written.
TEST_F(RunE2eTest, HelpAndVersionThatCannotBeWrittenGive61Or57) {
    using korvade::testing::Output;
    struct Case {
        const char* name;
        Output output;
        std::vector<std::string> wrapper;
        std::optional<rlim_t> fileSizeLimit;
        int status;
    };
    const Case cases[] = {
        {"the full device",
         Output::file,
         {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"},
         {},
         61},
        {"a file at its size limit", Output::file, {}, 8, 61},
        {"standard output closed", Output::closed, {}, {}, 57},
        {"a pipe whose reader is gone", Output::readerGone, {}, {}, 57},
        {"a file that takes it all", Output::file, {}, {}, 0},
    };
    for (const Case& c : cases) {
        for (const char* tail : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + tail);
            RunOptions options;
            options.arguments = {tail};
            options.output = c.output;
            options.wrapper = c.wrapper;
            options.fileSizeLimit = c.fileSizeLimit;
            options.outputDirectory = outputs.path();
            const RunResult result = runProgram(KORVADE_BINARY, dir, options);
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.errors, "");
            if (c.fileSizeLimit) {
                EXPECT_EQ(result.output, (tail[2] == 'h' ? readmeUsage() : "korvade 1.0.0\n")
                                             .substr(0, *c.fileSizeLimit));
            }
            if (c.status == 0) EXPECT_FALSE(result.output.empty());
        }
    }
}

// Only a whole tail of exactly an option word is one; every other tail is still a
// settings-file name, upper-cased as DOS sees it.
TEST_F(RunE2eTest, AnyOtherTailNamesTheSettingsFile) {
    writeBoard(settings("2"));
    fs::rename(dir / "KORVADE.CFG", dir / "-X");
    const RunResult read = run({"-x"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, signOnBytes() +
                               "reading WILDCAT\\CALLINFO.BBS\r\n"
                               "creating DOORS\\DORINFO2.DEF\r\n");
    EXPECT_TRUE(fs::exists(dir / "doors" / "dorinfo2.def"));

    struct TailCase {
        std::vector<std::string> arguments;
        std::string name;
    };
    const std::vector<TailCase> cases = {
        {{"--help", "x"}, "--HELP X"}, {{"--HELP"}, "--HELP"},
        {{" --help"}, "--HELP"},       {{"-V"}, "-V"},
        {{"--versio"}, "--VERSIO"},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.status, 53);
        EXPECT_EQ(result.output, signOnBytes() + "ERROR  53 occurred on file " + c.name + " \r\n");
    }
}

// A device word without its colon is an ordinary file name: `korvade COM1` and
// `korvade scrn` read the settings files of those names, and nothing opens a device.
TEST_F(RunE2eTest, ADeviceWordWithoutItsColonNamesAFile) {
    writeBoard(settings("2"));
    fs::remove(dir / "KORVADE.CFG");
    for (const char* word : {"COM1", "scrn"}) {
        SCOPED_TRACE(word);
        writeFile(dir / word, crlfLines(settings("2")));
        fs::remove(dir / "doors" / "dorinfo2.def");
        const RunResult result = run({word});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, signOnBytes() +
                                     "reading WILDCAT\\CALLINFO.BBS\r\n"
                                     "creating DOORS\\DORINFO2.DEF\r\n");
        EXPECT_TRUE(fs::exists(dir / "doors" / "dorinfo2.def"));
    }
}

// WWIV writes 31 caller lines and IcyBoard 32, so node 0 finds no line 35: the empty
// node would name DORINFO.DEF, which no door opens, and is refused before any file is
// touched.
TEST_F(RunE2eTest, EmptyNodeIsRefusedWithNoDoorFile) {
    struct Case {
        const char* name;
        std::string node;
        std::size_t callerLines;
    };
    const Case cases[] = {
        {"node 0, caller file of 31 lines", "0", 31},
        {"empty node, caller file of 32 lines", "", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBoard(settings(c.node));
        std::vector<std::string> caller = wildcatCaller();
        caller.resize(c.callerLines);
        writeFile(dir / "wildcat" / "CALLINFO.BBS", crlfLines(caller));
        const RunResult result = run();
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.output, signOnBytes() +
                                     "reading WILDCAT\\CALLINFO.BBS\r\n"
                                     "creating DOORS\\DORINFO.DEF\r\n"
                                     "ERROR  64 occurred on file DOORS\\DORINFO.DEF \r\n");
        EXPECT_TRUE(fs::is_empty(dir / "doors"));
    }
}

// The example board is a WILDCAT! 2 caller file of 36 CR LF lines in WILDCAT!'s own
// layout, so a door gets the caller's security level and minutes left.
TEST_F(RunE2eTest, ExampleBoardConverts) {
    fs::copy(fs::path(KORVADE_SOURCE_DIR) / "examples" / "board", dir / "board");
    const std::string caller = readFile(dir / "board" / "CALLINFO.BBS");
    std::size_t lineEnds = 0;
    for (std::size_t at = 0; (at = caller.find("\r\n", at)) != std::string::npos; at += 2) {
        ++lineEnds;
    }
    EXPECT_EQ(lineEnds, 36U);
    EXPECT_EQ(std::count(caller.begin(), caller.end(), '\r'), 36);
    EXPECT_EQ(std::count(caller.begin(), caller.end(), '\n'), 36);
    EXPECT_TRUE(caller.ends_with("\r\n"));
    // Run as the README says, in the copy itself: its settings name the working
    // directory for both files.
    const RunResult result = run({}, {}, dir / "board");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading CALLINFO.BBS\r\n"
                                 "creating DORINFO1.DEF\r\n");
    EXPECT_EQ(readFile(dir / "board" / "dorinfo1.def"),
              crlfLines({"Cedar Hollow BBS", "Tobias", "Wendt", "COM1", "38400 BAUD,N,8,1", "0",
                         "MARGOT", "FENWICK", "TRAVERSE CITY, MI", "1", "50", "45"}));
    // The board as the README sets it up gives no warning, and its check no note.
    EXPECT_EQ(result.errors, "");
    const RunResult checked = run({"--check"}, {}, dir / "board");
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.errors, "");
    EXPECT_EQ(checked.output.find("note:"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("node: \"1\" (caller line 35, since settings line 6 is 0)\n"),
              std::string::npos)
        << checked.output;
}

// A settings file written for a DOS board, with its drive letters, and the caller file
// where the board writes it on C:.
class DosDrivesE2eTest : public RunE2eTest {
  protected:
    static std::string oldSettings() {
        return crlfLines({"Cedar Hollow BBS", "Tobias", "Wendt", "C:\\WC\\", "D:\\DOORS\\", "1"});
    }
    static std::string caller() {
        return CallerFile()
            .name("MARGOT FENWICK")
            .city("TRAVERSE CITY, MI")
            .homePhone("231-555-0143")
            .businessPhone("231-555-0198")
            .graphics("COLOR")
            .dataBits("8")
            .connection("REMOTE")
            .port("COM1")
            .speed("38400")
            .bytes();
    }
    static std::string door() {
        return crlfLines({"Cedar Hollow BBS", "Tobias", "Wendt", "COM1", "38400 BAUD,N,8,1", "0",
                          "MARGOT", "FENWICK", "TRAVERSE CITY, MI", "1", "231-555-0143",
                          "231-555-0198"});
    }
    static std::string console(const std::string& lastLine = {}) {
        std::string out = signOnBytes() +
                          "reading C:\\WC\\CALLINFO.BBS\r\n"
                          "creating D:\\DOORS\\DORINFO1.DEF\r\n";
        return lastLine.empty() ? out : out + lastLine + " \r\n";
    }
    // Every door file below the test directory.
    std::vector<fs::path> doorFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.path().filename().string().starts_with("dorinfo")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(DosDrivesE2eTest, OldSettingsFileConvertsUnchangedUnderTwoMappings) {
    struct Mapping {
        const char* name;
        fs::path cDrive;
        fs::path dDrive;
        fs::path settings;  // the host file that holds the settings
        std::vector<std::string> arguments;
        fs::path workIn;
    };
    const std::vector<Mapping> mappings = {
        {"an emulator's hidden C: directory, run from its root",
         dir / ".dosemu" / "drive_c",
         dir / "doors_drive",
         dir / ".dosemu" / "drive_c" / "KORVADE.CFG",
         {},
         dir / ".dosemu" / "drive_c"},
        {"D: inside C:, settings named on D:, run from outside both",
         dir / "dos",
         dir / "dos" / "d",
         dir / "dos" / "d" / "CFG" / "NODE1.CFG",
         {"D:\\CFG\\NODE1.CFG"},
         dir},
    };
    for (const Mapping& m : mappings) {
        SCOPED_TRACE(m.name);
        writeFile(m.settings, oldSettings());
        writeFile(m.cDrive / "WC" / "CALLINFO.BBS", caller());
        fs::create_directories(m.dDrive / "DOORS");
        const RunResult result =
            run(m.arguments,
                {"KORVADE_DRIVE_C=" + m.cDrive.string(), "KORVADE_DRIVE_D=" + m.dDrive.string()},
                m.workIn);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, console());
        EXPECT_EQ(readFile(m.dDrive / "DOORS" / "dorinfo1.def"), door());
        EXPECT_EQ(doorFiles().size(), 1U);
        fs::remove(m.dDrive / "DOORS" / "dorinfo1.def");
    }
    EXPECT_EQ(readFile(dir / "dos" / "d" / "CFG" / "NODE1.CFG"), oldSettings());
}

TEST_F(DosDrivesE2eTest, BadMappingsGiveTheirErrorLineAndWriteNothing) {
    writeFile(dir / "c" / "KORVADE.CFG", oldSettings());
    writeFile(dir / "c" / "WC" / "CALLINFO.BBS", caller());
    fs::create_directories(dir / "d" / "DOORS");
    writeFile(dir / "a_file", "not a directory");
    const std::string goodC = "KORVADE_DRIVE_C=" + (dir / "c").string();
    const std::string goodD = "KORVADE_DRIVE_D=" + (dir / "d").string();
    const std::string doorFailed = "ERROR  76 occurred on file D:\\DOORS\\DORINFO1.DEF";
    // A settings file by its host path, as an unmapped C: would reach it, in a directory
    // whose name DOS keeps as it is, so that the name finds no other; the command tail is
    // upper-cased, as on DOS.
    const ScratchDirectory hostScratch(ScratchDirectory::inTemporaryDirectory("KE"));
    const std::string hostDirectory = hostScratch.path().string();
    writeFile(fs::path(hostDirectory) / "KORVADE.CFG", oldSettings());
    std::string onHostRoot = "C:" + hostDirectory + "/KORVADE.CFG";
    for (char& byte : onHostRoot) {
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    }
    struct Case {
        const char* name;
        std::vector<std::string> variables;
        std::vector<std::string> arguments;
        fs::path workIn;
        int status;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"D: unmapped", {goodC}, {}, dir / "c", 76, console(doorFailed)},
        {"D: empty", {goodC, "KORVADE_DRIVE_D="}, {}, dir / "c", 76, console(doorFailed)},
        {"D: relative, leading to the doors from here",
         {goodC, "KORVADE_DRIVE_D=../d"},
         {},
         dir / "c",
         76,
         console(doorFailed)},
        {"D: missing",
         {goodC, "KORVADE_DRIVE_D=" + (dir / "nowhere").string()},
         {},
         dir / "c",
         76,
         console(doorFailed)},
        {"D: a file",
         {goodC, "KORVADE_DRIVE_D=" + (dir / "a_file").string()},
         {},
         dir / "c",
         76,
         console(doorFailed)},
        {"C: empty",
         {"KORVADE_DRIVE_C=", goodD},
         {},
         dir / "c",
         76,
         signOnBytes() + "ERROR  76 occurred on file KORVADE.CFG \r\n"},
        {"C: empty, settings named on the host's root",
         {"KORVADE_DRIVE_C=", goodD},
         {onHostRoot},
         dir / "c",
         76,
         signOnBytes() + "ERROR  76 occurred on file " + onHostRoot + " \r\n"},
        {"working directory below no root",
         {goodC, goodD},
         {},
         dir,
         68,
         signOnBytes() + "ERROR  68 occurred on file KORVADE.CFG \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = run(c.arguments, c.variables, c.workIn);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        EXPECT_TRUE(doorFiles().empty());
    }
    // With C: on the host's root the same name reads that settings file, and its
    // caller directory C:\WC\ is then /WC/.
    const RunResult unmapped = run({onHostRoot}, {goodD}, dir / "c");
    EXPECT_EQ(unmapped.output, signOnBytes() + "reading C:\\WC\\CALLINFO.BBS\r\n" +
                                   "ERROR  76 occurred on file C:\\WC\\CALLINFO.BBS \r\n");
}

TEST_F(DosDrivesE2eTest, DevicesKeepTheirRulesOnMappedDrives) {
    writeFile(dir / "c" / "KORVADE.CFG",
              crlfLines({"Cedar Hollow BBS", "Tobias", "Wendt", "C:\\WC\\", "SCRN:", "1"}));
    writeFile(dir / "c" / "WC" / "CALLINFO.BBS", caller());
    const RunResult result = run({}, {"KORVADE_DRIVE_C=" + (dir / "c").string()}, dir / "c");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, signOnBytes() + "reading C:\\WC\\CALLINFO.BBS\r\n" +
                                 "creating SCRN:DORINFO1.DEF\r\n" + door());
    EXPECT_TRUE(doorFiles().empty());
}

}  // namespace
