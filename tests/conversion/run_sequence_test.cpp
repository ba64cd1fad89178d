#include "conversion/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversion/door_node.h"
#include "conversion/error_trap.h"
#include "support/caller_file.h"
#include "support/dos_text.h"
#include "support/good_board.h"
#include "support/memory_file_services.h"
#include "support/memory_host.h"
#include "support/sign_on_box.h"

namespace korvade {
namespace {

using testing::callerLines;
using testing::callerPath;
using testing::doorPath;
using testing::DosCall;
using testing::failureOf;
using testing::MemoryDevicePorts;
using testing::MemoryFileServices;
using testing::MemoryScreen;
using testing::MemoryStandardStreams;
using testing::RecordedOutput;
using testing::settingsLines;
using testing::shortWriteOf;

using korvade::testing::crlfLines;
using korvade::testing::signOnBytes;

std::string goodDoorFile() {
    return crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "1", "38400 BAUD,N,8,1", "0", "JOHN",
                      "Q SMITH", "PELLSTON, MI", "1", "231-555-0187", "231-555-0102"});
}

// A whole run on the in-memory host: drive C: with its root current, standard output
// redirected so that every console byte can be compared.
struct InMemoryBoard {
    // The door directory, and the settings and caller files of a good run.
    void addGoodBoard(const std::vector<std::string>& settings = settingsLines(),
                      const std::vector<std::string>& callers = callerLines()) {
        files.addDirectory("C:\\DOORS");
        files.addFile("C:\\KORVADE.CFG", crlfLines(settings));
        files.addFile(callerPath, crlfLines(callers));
    }

    int run(std::string_view tail = {}) {
        HostServices host{files, ports, screen, streams, warnings};
        return runConversion(tail, host);
    }

    bool doorFileTouched() const {
        for (const std::string& call : files.callLog()) {
            if (call.find("DORINFO") != std::string::npos) return true;
        }
        return false;
    }

    RecordedOutput output;
    MemoryScreen screen{output};
    MemoryStandardStreams streams{output};
    MemoryDevicePorts ports;
    MemoryFileServices files{caseKeptDoorFileName};
    std::vector<std::string> warnings;
};

class RunTest : public ::testing::Test, protected InMemoryBoard {
  protected:
    void SetUp() override { addGoodBoard(); }
};

TEST_F(RunTest, GoodRunWritesTheDoorFileAndTheConsoleLines) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(files.contents(doorPath), goodDoorFile());
    EXPECT_EQ(output.bytes,
              signOnBytes() + "reading " + callerPath + "\r\n" + "creating " + doorPath + "\r\n");
    EXPECT_EQ(screen.clearCount(), 1);
    EXPECT_EQ(screen.events().front(), "clear");
    EXPECT_EQ(streams.awaitKeyCount(), 0);
    EXPECT_EQ(files.openHandleCount(), 0u);
}

TEST_F(RunTest, ReplacesALongerDoorFile) {
    files.addFile(doorPath, std::string(5000, 'x'));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(files.contents(doorPath), goodDoorFile());
}

// Each case breaks one step; the error line must name the file of that step, and
// nothing after the failed step may run.
TEST_F(RunTest, TrappedFailureNamesTheFileOfItsStep) {
    const std::string reading = "reading " + callerPath + "\r\n";
    const std::string creating = "creating " + doorPath + "\r\n";
    struct Case {
        const char* name;
        std::function<void(MemoryFileServices&)> breakIt;
        std::string tail;
        int status;
        std::string afterSignOn;
        bool doorTouched;
    };
    const std::vector<Case> cases = {
        {"settings file missing", [](MemoryFileServices& f) { f.addFile("C:\\KORVADE.CFG", ""); },
         "  nosuch.cfg", 53, "ERROR  53 occurred on file NOSUCH.CFG \r\n", false},
        {"settings file of five lines",
         [](MemoryFileServices& f) {
             auto lines = settingsLines();
             lines.pop_back();
             f.addFile("C:\\KORVADE.CFG", crlfLines(lines));
         },
         "", 62, "ERROR  62 occurred on file KORVADE.CFG \r\n", false},
        {"settings file unreadable",
         [](MemoryFileServices& f) {
             f.inject(failureOf(DosCall::read, host::DosReply::failure(host::dos::accessDenied),
                                "C:\\KORVADE.CFG")
                          .reporting(host::dos::lockViolation));
         },
         "", 70, "ERROR  70 occurred on file KORVADE.CFG \r\n", false},
        {"caller path too long to join",
         [](MemoryFileServices& f) {
             auto lines = settingsLines();
             lines[3] = std::string(maxTextBytes - 11, 'D');
             f.addFile("C:\\KORVADE.CFG", crlfLines(lines));
         },
         "", 5, "ERROR   5 occurred on file KORVADE.CFG \r\n", false},
        {"caller file unreadable",
         [](MemoryFileServices& f) {
             f.inject(failureOf(DosCall::read, host::DosReply::failure(host::dos::accessDenied),
                                callerPath));
         },
         "", 75, reading + "ERROR  75 occurred on file " + callerPath + " \r\n", false},
        {"caller directory without its backslash",
         [](MemoryFileServices& f) {
             auto lines = settingsLines();
             lines[3] = "C:\\WC";
             f.addFile("C:\\KORVADE.CFG", crlfLines(lines));
         },
         "", 64, "reading C:\\WCCALLINFO.BBS\r\nERROR  64 occurred on file C:\\WCCALLINFO.BBS \r\n",
         false},
        {"door path too long to join",
         [](MemoryFileServices& f) {
             auto lines = settingsLines();
             lines[4] = std::string(maxTextBytes - 11, 'D');
             f.addFile("C:\\KORVADE.CFG", crlfLines(lines));
         },
         "", 5, reading + "ERROR   5 occurred on file " + callerPath + " \r\n", false},
        {"door directory missing",
         [](MemoryFileServices& f) {
             auto lines = settingsLines();
             lines[4] = "C:\\NODOORS\\";
             f.addFile("C:\\KORVADE.CFG", crlfLines(lines));
         },
         "", 76,
         reading + "creating C:\\NODOORS\\DORINFO1.DEF\r\n"
                   "ERROR  76 occurred on file C:\\NODOORS\\DORINFO1.DEF \r\n",
         true},
        {"door file cannot be created",
         [](MemoryFileServices& f) {
             f.inject(failureOf(DosCall::create,
                                host::DosReply::failure(host::dos::tooManyOpenFiles), doorPath));
         },
         "", 67, reading + creating + "ERROR  67 occurred on file " + doorPath + " \r\n", true},
        {"disk full as the door file closes",
         [](MemoryFileServices& f) { f.inject(shortWriteOf(10, doorPath).afterSkipping(1)); }, "",
         61, reading + creating + "ERROR  61 occurred on file " + doorPath + " \r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryBoard board;
        board.addGoodBoard();
        c.breakIt(board.files);
        EXPECT_EQ(board.run(c.tail), c.status);
        EXPECT_EQ(board.output.bytes, signOnBytes() + c.afterSignOn);
        EXPECT_EQ(board.streams.awaitKeyCount(), 0);
        EXPECT_EQ(board.files.openHandleCount(), 0u);
        EXPECT_EQ(board.doorFileTouched(), c.doorTouched);
    }
}

// What the sysop must know goes to standard error at the end, and standard output stays
// as it is: the host's warnings on any run, and the cause of a failure.
TEST_F(RunTest, WarningsAndTheCauseGoToStandardErrorOnly) {
    warnings = {"korvade: warning: KORVADE_DIRVE_D is not a variable korvade reads"};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(streams.diagnostics(), warnings[0] + "\n");
    EXPECT_EQ(output.bytes,
              signOnBytes() + "reading " + callerPath + "\r\n" + "creating " + doorPath + "\r\n");

    InMemoryBoard failing;
    failing.addGoodBoard();
    failing.warnings = warnings;
    failing.files.inject(
        failureOf(DosCall::read, host::DosReply::failure(host::dos::accessDenied), callerPath)
            .because("reading /srv/wc/callinfo.bbs: Input/output error"));
    EXPECT_EQ(failing.run(), 75);
    EXPECT_EQ(failing.streams.diagnostics(),
              warnings[0] + "\nkorvade: error 75 on " + callerPath +
                  ": reading /srv/wc/callinfo.bbs: Input/output error\n");
    EXPECT_EQ(failing.output.bytes, signOnBytes() + "reading " + callerPath +
                                        "\r\nERROR  75 occurred on file " + callerPath + " \r\n");
}

// An editor's UTF-8 byte-order mark stays in door line 1, as every byte of a settings line
// does, and the run warns of it; a check warns the same way.
TEST_F(RunTest, ASettingsFileWithAByteOrderMarkIsKeptAndWarnedOf) {
    auto settings = settingsLines();
    settings[0] = "\xEF\xBB\xBFVarnelhollow BBS";
    files.addFile("C:\\KORVADE.CFG", crlfLines(settings));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(files.contents(doorPath), "\xEF\xBB\xBF" + goodDoorFile());
    EXPECT_EQ(output.bytes,
              signOnBytes() + "reading " + callerPath + "\r\n" + "creating " + doorPath + "\r\n");
    const std::string warning =
        "korvade: warning: the settings file KORVADE.CFG begins with a UTF-8 byte-order mark "
        "(EF BB BF), which stays in settings line 1 and so at the start of door line 1, the "
        "board's name: save the file without it (in vim :set nobomb, or sed -i "
        "'1s/^\\xEF\\xBB\\xBF//' on the file)\n";
    EXPECT_EQ(streams.diagnostics(), warning);

    // The mark alone is the mark; the same bytes later in the line are the board's name.
    for (const std::string& name : {std::string("\xEF\xBB\xBF"), std::string("\xEF\xBB"),
                                    std::string("Board \xEF\xBB\xBF")}) {
        SCOPED_TRACE(name.size());
        InMemoryBoard board;
        auto lines = settingsLines();
        lines[0] = name;
        board.addGoodBoard(lines);
        EXPECT_EQ(board.run(), 0);
        EXPECT_EQ(board.streams.diagnostics(), name.starts_with("\xEF\xBB\xBF") ? warning : "");
    }
}

// DOS ends a command tail's name at its first blank: a tail of several words, such as a
// node given after the name, reads the file of the first word and says so; one word,
// with or without blanks around it, is quiet.
TEST_F(RunTest, ACommandLineOfSeveralWordsIsWarnedOf) {
    struct Case {
        const char* name;
        std::string tail;
        int status;
        std::string warning;  // empty: none
    };
    const std::string takes = ": korvade takes one settings file, and the node is its line 6\n";
    const std::vector<Case> cases = {
        {"a node after the name", "korvade.cfg 2", 0,
         "korvade: warning: the command line holds several words, \"KORVADE.CFG 2\", and "
         "korvade reads them as one settings-file name, which DOS makes C:\\KORVADE.CFG" +
             takes},
        {"three words", "  korvade.cfg node 2 ", 0,
         "korvade: warning: the command line holds several words, \"KORVADE.CFG NODE 2 \", and "
         "korvade reads them as one settings-file name, which DOS makes C:\\KORVADE.CFG" +
             takes},
        {"several words that name no file", "node2 .cfg", 53,
         "korvade: warning: the command line holds several words, \"NODE2 .CFG\", and korvade "
         "reads them as one settings-file name, which DOS makes C:\\NODE2 .CFG" +
             takes},
        {"one word", "korvade.cfg", 0, ""},
        {"one word between blanks", "  korvade.cfg  ", 0, ""},
        {"no word", "   ", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryBoard board;
        board.addGoodBoard();
        EXPECT_EQ(board.run(c.tail), c.status);
        const std::string& errors = board.streams.diagnostics();
        EXPECT_TRUE(errors.starts_with(c.warning)) << errors;
        EXPECT_EQ(errors.find("warning") != std::string::npos, !c.warning.empty()) << errors;
        EXPECT_EQ(board.files.contents(doorPath),
                  c.status == 0 ? std::optional(goodDoorFile()) : std::nullopt);
    }
}

// A door file that an earlier tool left under a name door kits never search for
// (DORINFO1.DEF) is rewritten as before, and the file services' notice of it reaches
// standard error after the run's own warnings; a door file the run made is quiet.
TEST_F(RunTest, ADoorFileUnderANameDoorKitsMissIsWarnedOf) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(streams.diagnostics(), "");

    InMemoryBoard board;
    auto settings = settingsLines();
    settings[0] = "\xEF\xBB\xBF" + settings[0];
    board.addGoodBoard(settings);
    board.warnings = {"korvade: warning: the host's"};
    board.files.addFile(doorPath, "old door\r\n");
    EXPECT_EQ(board.run(), 0);
    EXPECT_EQ(board.files.contents(doorPath), "\xEF\xBB\xBF" + goodDoorFile());
    const std::string& errors = board.streams.diagnostics();
    EXPECT_TRUE(
        errors.starts_with("korvade: warning: the host's\n"
                           "korvade: warning: the settings file KORVADE.CFG begins "))
        << errors;
    EXPECT_TRUE(errors.ends_with("korvade: warning: the door file written is " + doorPath +
                                 " (host name DORINFO1.DEF), not dorinfo1.def\n"))
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3);
}

// A blank at the end of settings line 4 or 5 goes before the file's name, and one at the
// end of a directory's name stays in it, where the error line cannot show it: the cause
// names the settings line, then says what the name rules or the lookup found.
TEST_F(RunTest, ABlankThatEndsADirectoryLineIsNamedInTheCause) {
    struct Case {
        const char* name;
        std::size_t line;  // the settings line, counted from 1
        std::string text;
        int status;
        std::string cause;  // after "korvade: error N on NAME: "
    };
    const std::string keeps = ", which DOS keeps as part of the name";
    const std::vector<Case> cases = {
        {"line 4 ends with a blank", 4, "C:\\WC\\ ", 64,
         "settings line 4 ends with a blank" + keeps +
             ": the component \" CALLINF.O.\" has a second dot: a name holds at most eight "
             "bytes before its dot, so DOS put one before the ninth, \"O\""},
        {"line 5 ends with a blank", 5, "C:\\DOORS\\ ", 64,
         "settings line 5 ends with a blank" + keeps +
             ": the component \" DORINFO.1.\" has a second dot: a name holds at most eight "
             "bytes before its dot, so DOS put one before the ninth, \"1\""},
        {"line 4 without its backslash, ending with a blank", 4, "C:\\WC ", 64,
         "settings line 4 ends with a blank" + keeps +
             ": the component \"WC CALLI.NFO.\" has a second dot: a name holds at most eight "
             "bytes before its dot, so DOS put one before the ninth, \"N\""},
        {"a directory of line 4 ending with a blank", 4, "C:\\WC \\", 76,
         "settings line 4 holds a directory name that ends with a blank" + keeps},
        {"a directory of line 5 ending with a blank", 5, "C:\\DOORS \\", 76,
         "settings line 5 holds a directory name that ends with a blank" + keeps},
        {"no blank: the cause as it was", 4, "C:\\WC.OLD.1\\", 64,
         "the component \"WC.OLD.\" has a second dot"},
        {"a blank in a node: the node's cause", 6, "1 ", 64,
         "node 1  makes DORINFO1 .DEF, which is no 8.3 name: nodes are 1 to 9, A to Z, or 10 "
         "to 35; the node is settings line 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = settingsLines();
        settings.at(c.line - 1) = c.text;
        InMemoryBoard board;
        board.addGoodBoard(settings);
        EXPECT_EQ(board.run(), c.status);
        const std::string name = c.line == 4   ? c.text + "CALLINFO.BBS"
                                 : c.line == 5 ? c.text + "DORINFO1.DEF"
                                               : "C:\\DOORS\\DORINFO1 .DEF";
        EXPECT_EQ(board.streams.diagnostics(), "korvade: error " + std::to_string(c.status) +
                                                   " on " + name + ": " + c.cause + "\n");
        EXPECT_TRUE(board.output.bytes.ends_with(" occurred on file " + name + " \r\n"))
            << board.output.bytes;
    }
}

TEST_F(RunTest, MissingCallerFileNamesItsPath) {
    MemoryFileServices fresh;
    fresh.addDirectory("C:\\WC");
    fresh.addDirectory("C:\\DOORS");
    fresh.addFile("C:\\KORVADE.CFG", crlfLines(settingsLines()));
    HostServices host{fresh, ports, screen, streams};
    EXPECT_EQ(runConversion("", host), error::fileNotFound);
    EXPECT_EQ(output.bytes, signOnBytes() + "reading " + callerPath +
                                "\r\nERROR  53 occurred on file " + callerPath + " \r\n");
}

TEST_F(RunTest, CallerFileInAMissingDirectoryIsPathNotFound) {
    auto lines = settingsLines();
    lines[3] = "C:\\NOWC\\";
    files.addFile("C:\\KORVADE.CFG", crlfLines(lines));
    EXPECT_EQ(run(), error::pathNotFound);
    EXPECT_EQ(output.bytes, signOnBytes() +
                                "reading C:\\NOWC\\CALLINFO.BBS\r\n"
                                "ERROR  76 occurred on file C:\\NOWC\\CALLINFO.BBS \r\n");
}

TEST_F(RunTest, NodeThatWouldLeaveTheDoorDirectoryIsRefusedBeforeAnyFileIsTouched) {
    // The first two would otherwise pass every path rule and write C:\AUTOEXEC.DEF.
    for (const std::string node : {"\\..\\..\\AUTOEXEC", "/../../AUTOEXEC", "D:", "PRN:"}) {
        SCOPED_TRACE(node);
        RecordedOutput out;
        MemoryScreen caseScreen(out);
        MemoryStandardStreams caseStreams(out);
        MemoryFileServices caseFiles;
        caseFiles.addDirectory("C:\\DOORS");
        caseFiles.addFile("C:\\KORVADE.CFG", crlfLines(settingsLines(node)));
        caseFiles.addFile(callerPath, crlfLines(callerLines()));
        HostServices host{caseFiles, ports, caseScreen, caseStreams};
        EXPECT_EQ(runConversion("", host), error::badFileName);
        const std::string path = "C:\\DOORS\\DORINFO" + node + ".DEF";
        EXPECT_EQ(out.bytes, signOnBytes() + "reading " + callerPath + "\r\ncreating " + path +
                                 "\r\nERROR  64 occurred on file " + path + " \r\n");
        for (const std::string& call : caseFiles.callLog()) {
            EXPECT_EQ(call.find(".DEF"), std::string::npos) << call;
        }
        EXPECT_FALSE(caseFiles.exists("C:\\AUTOEXEC.DEF"));
        EXPECT_EQ(ports.openCalls, 0);
    }
}

// A node of one separator or one colon is refused by the node rule, and its cause says
// so, on a door directory and on a device alike: no path rule speaks of a component, and
// no device rule of a text after its colon, that the sysop never typed.
TEST_F(RunTest, OneByteNodeThatLeavesTheDoorDirectoryGetsTheNodeRulesCause) {
    struct Case {
        const char* name;
        std::string node;
        std::string doorDirectory;
    };
    const Case cases[] = {
        {"a backslash", "\\", "C:\\DOORS\\"},      {"a slash", "/", "C:\\DOORS\\"},
        {"a colon", ":", "C:\\DOORS\\"},           {"a backslash after a printer", "\\", "LPT1:"},
        {"a slash after a printer", "/", "LPT1:"}, {"a colon after a printer", ":", "LPT1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryBoard board;
        std::vector<std::string> settings = settingsLines(c.node);
        settings[4] = c.doorDirectory;
        board.addGoodBoard(settings);
        EXPECT_EQ(board.run(), error::badFileName);
        const std::string path = c.doorDirectory + "DORINFO" + c.node + ".DEF";
        EXPECT_EQ(board.output.bytes, signOnBytes() + "reading " + callerPath + "\r\ncreating " +
                                          path + "\r\nERROR  64 occurred on file " + path +
                                          " \r\n");
        EXPECT_EQ(board.streams.diagnostics(),
                  "korvade: error 64 on " + path + ": node " + c.node + " makes DORINFO" + c.node +
                      ".DEF, which leaves the door directory: nodes are 1 to 9, A to Z, or 10 "
                      "to 35; the node is settings line 6\n");
        EXPECT_FALSE(board.doorFileTouched());
        EXPECT_EQ(board.ports.openCalls, 0);
    }
}

// A node left empty after the choice would name DORINFO.DEF, which no door opens: it
// is refused like a node that leaves the door directory, after the "creating " line and
// before any door file is touched.
TEST_F(RunTest, EmptyNodeIsRefusedBeforeAnyFileIsTouched) {
    struct Case {
        const char* name;
        std::string node;
        int callerLineCount;
        bool line35Empty;
        std::string why;  // how the cause ends
        bool everyLineEmpty = false;
    };
    const Case cases[] = {
        {"empty node, caller file of 31 lines", "", 31, false,
         "settings line 6 is empty, so the node is caller line 35, and the caller file has "
         "only 31 lines"},
        {"zero node, caller file of 31 lines", "0", 31, false,
         "settings line 6 is 0, so the node is caller line 35, and the caller file has only 31 "
         "lines"},
        {"zero node, caller file of 34 lines", "0", 34, false,
         "settings line 6 is 0, so the node is caller line 35, and the caller file has only 34 "
         "lines"},
        {"empty node, caller line 35 empty", "", 40, true,
         "settings line 6 is empty, so the node is caller line 35, which is empty"},
        {"zero node, caller file of 31 empty lines", "0", 31, false,
         "settings line 6 is 0, so the node is caller line 35, and the caller file has only 31 "
         "lines",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = callerLines();
        if (c.line35Empty) lines[34] = "";
        lines.resize(static_cast<std::size_t>(c.callerLineCount));
        if (c.everyLineEmpty) std::fill(lines.begin(), lines.end(), "");
        InMemoryBoard board;
        board.addGoodBoard(settingsLines(c.node), lines);
        EXPECT_EQ(board.run(), error::badFileName);
        EXPECT_EQ(board.output.bytes, signOnBytes() + "reading " + callerPath +
                                          "\r\ncreating C:\\DOORS\\DORINFO.DEF\r\n"
                                          "ERROR  64 occurred on file C:\\DOORS\\DORINFO.DEF \r\n");
        EXPECT_EQ(board.streams.diagnostics(),
                  "korvade: error 64 on C:\\DOORS\\DORINFO.DEF: the node is empty, which makes "
                  "DORINFO.DEF, a name no door looks for: nodes are 1 to 9, A to Z, or 10 to 35; " +
                      c.why + "\n");
        EXPECT_FALSE(board.doorFileTouched());
        EXPECT_EQ(board.files.openHandleCount(), 0u);
    }
}

// Door kits read a door line as two when it does not fit their line buffer with its CR
// LF and a NUL (more than 252 bytes, door line 5 more than 77), and one that holds an LF
// too, so such a line fails the run with 5 on the door file, after the "creating " line
// and before the door file, an old one or a device, is touched. Each case makes one door
// line long, or puts LFs into it, from its source; lines the door file does not take may
// be as long as they like and hold what they like.
TEST_F(RunTest, DoorLineThatDoorKitsMisreadGives5BeforeTheDoorFileIsTouched) {
    const std::string long253(253, 'L');
    // The cause names the door line, where it comes from, its length and the bound.
    const auto tooLong = [](int line, const std::string& source, std::size_t bytes) {
        const bool shortBuffer = line == 5;
        return "door line " + std::to_string(line) + ", from " + source + ", would hold " +
               std::to_string(bytes) + " bytes: door kits read it as two lines when it holds " +
               (shortBuffer ? "more than 77 bytes (their 80-byte buffer for it holds 77 bytes"
                            : "more than 252 bytes (their 255-byte buffer for it holds 252 bytes") +
               ", the CR LF and a NUL), and every later door line would move";
    };
    const auto lineFeed = [](int line, const std::string& source, std::size_t at) {
        return "door line " + std::to_string(line) + ", from " + source +
               ", holds an LF as its byte " + std::to_string(at) +
               ": door kits end a line at an LF, and every later door line would move";
    };
    const std::string settingsLine = "line 3 of the settings file";
    const std::string cityLine = "line 3 of the caller file";
    const std::string speedLine = "line 31 of the caller file";
    struct Case {
        const char* name;
        std::size_t settingsLine;  // 0: none
        std::size_t callerLine;    // 0: none
        std::string text;
        std::string cause;  // empty: the run succeeds
    };
    const Case cases[] = {
        {"city of 252 bytes, door line 9", 0, 3, std::string(252, 'C'), ""},
        {"city of 253 bytes, door line 9", 0, 3, long253, tooLong(9, cityLine, 253)},
        {"city of 254 bytes, door line 9", 0, 3, std::string(254, 'C'), tooLong(9, cityLine, 254)},
        {"city of 300 bytes, door line 9", 0, 3, std::string(300, 'C'), tooLong(9, cityLine, 300)},
        {"board name, door line 1", 1, 0, long253, tooLong(1, "line 1 of the settings file", 253)},
        {"board name of 252 bytes, door line 1", 1, 0, std::string(252, 'B'), ""},
        {"sysop's first name, door line 2", 2, 0, long253,
         tooLong(2, "line 2 of the settings file", 253)},
        {"sysop's last name, door line 3", 3, 0, long253, tooLong(3, settingsLine, 253)},
        {"port, door line 4", 0, 29, long253, tooLong(4, "line 29 of the caller file", 253)},
        {"port of 252 bytes, door line 4", 0, 29, std::string(252, 'P'), ""},
        {"speed of 66 digits, door line 5 of 77 bytes", 0, 31, std::string(66, '9'), ""},
        {"speed of 67 digits, door line 5 of 78 bytes", 0, 31, std::string(67, '9'),
         tooLong(5, speedLine, 78)},
        {"speed of 244 digits, door line 5", 0, 31, std::string(244, '9'),
         tooLong(5, speedLine, 255)},
        {"speed of 67 digits for a local caller", 0, 0, "", ""},
        {"first name, door line 7", 0, 1, long253 + " SMITH",
         tooLong(7, "line 1 of the caller file", 253)},
        {"last name, door line 8", 0, 1, "JOHN " + long253,
         tooLong(8, "line 1 of the caller file", 253)},
        {"name without a blank, door line 7", 0, 1, long253,
         tooLong(7, "line 1 of the caller file", 253)},
        {"home phone, door line 11", 0, 4, long253, tooLong(11, "line 4 of the caller file", 253)},
        {"business phone, door line 12", 0, 5, long253,
         tooLong(12, "line 5 of the caller file", 253)},
        {"business phone of 252 bytes, door line 12", 0, 5, std::string(252, 'T'), ""},
        {"caller line 2, in no door line", 0, 2, std::string(20000, 'P'), ""},
        {"city with LFs a caller typed, door line 9", 0, 3, "TOWN\n1\n9999\n600",
         lineFeed(9, cityLine, 5)},
        {"sysop's last name with an LF, door line 3", 3, 0, "MAR\nSH",
         lineFeed(3, settingsLine, 4)},
        {"city with LF CR, door line 9", 0, 3, "BAY\n\rCITY", lineFeed(9, cityLine, 4)},
        {"caller line 2 with LFs, in no door line", 0, 2, "A\nB\n", ""},
        {"the door's own lines only: graphics", 0, 6, "COLOR" + long253, ""},
    };
    const std::string creating = "creating " + doorPath + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = settingsLines();
        auto callers = callerLines();
        if (c.settingsLine != 0) settings[c.settingsLine - 1] = c.text;
        if (c.callerLine != 0) callers[c.callerLine - 1] = c.text;
        if (c.settingsLine == 0 && c.callerLine == 0) {
            // A local caller's door line 5 is the record's own, whatever line 31 holds.
            callers[27] = "LOCAL";
            callers[30] = std::string(67, '9');
        }
        InMemoryBoard board;
        board.addGoodBoard(settings, callers);
        board.files.addFileUnderHostName(doorPath, "dorinfo1.def", "the door file before\r\n");
        if (c.cause.empty()) {
            EXPECT_EQ(board.run(), 0);
            EXPECT_NE(board.files.contents(doorPath), "the door file before\r\n");
            EXPECT_EQ(board.streams.diagnostics(), "");
            continue;
        }
        EXPECT_EQ(board.run(), 5);
        EXPECT_EQ(board.output.bytes, signOnBytes() + "reading " + callerPath + "\r\n" + creating +
                                          "ERROR   5 occurred on file " + doorPath + " \r\n");
        EXPECT_EQ(board.streams.diagnostics(),
                  "korvade: error 5 on " + doorPath + ": " + c.cause + "\n");
        EXPECT_FALSE(board.doorFileTouched());
        EXPECT_EQ(board.files.contents(doorPath), "the door file before\r\n");
        EXPECT_EQ(board.files.openHandleCount(), 0u);
    }
}

// The rule is one, whatever the door file is: on the screen or the console device the
// run fails the same way and shows or sends no door line.
TEST_F(RunTest, DoorLineTooLongForDoorKitsGives5OnTheScreenAndTheConsoleToo) {
    for (const std::string device : {"SCRN:", "CONS:"}) {
        SCOPED_TRACE(device);
        auto settings = settingsLines();
        settings[4] = device;
        InMemoryBoard board;
        board.addGoodBoard(settings, testing::CallerFile(40).city(std::string(253, 'C')).lines());
        EXPECT_EQ(board.run(), 5);
        const std::string door = device + "DORINFO1.DEF";
        EXPECT_EQ(board.output.bytes, signOnBytes() + "reading " + callerPath + "\r\ncreating " +
                                          door + "\r\nERROR   5 occurred on file " + door +
                                          " \r\n");
        EXPECT_EQ(board.ports.openCalls, 0);
    }
}

// Reading the settings file and the caller file may take 30 seconds in all, the wait
// of a FIFO for its writer included; past that the run fails with 24 on the file being
// read. The time is the doubles' own: each read of a file takes the time given.
TEST_F(RunTest, ReadingTheTwoFilesTakesAtMostThirtySecondsInAll) {
    using std::chrono::seconds;
    constexpr auto forEver = MemoryFileServices::forEver;
    const std::string reading = "reading " + callerPath + "\r\n";
    const std::string creating = "creating " + doorPath + "\r\n";
    struct Case {
        const char* name;
        std::chrono::milliseconds settingsRead;
        std::chrono::milliseconds callerRead;  // the caller file takes two reads
        int status;
        std::string afterSignOn;
    };
    const Case cases[] = {
        {"thirty seconds exactly", seconds(10), seconds(10), 0, reading + creating},
        {"settings file without end", forEver, seconds(0), 24,
         "ERROR  24 occurred on file KORVADE.CFG \r\n"},
        {"caller file without end", seconds(0), forEver, 24,
         reading + "ERROR  24 occurred on file " + callerPath + " \r\n"},
        {"each file under thirty seconds, both over", seconds(20), seconds(15), 24,
         reading + "ERROR  24 occurred on file " + callerPath + " \r\n"},
        {"the caller file's end test past the time", seconds(10), seconds(11), 24,
         reading + "ERROR  24 occurred on file " + callerPath + " \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryBoard board;
        board.addGoodBoard();
        board.files.setReadTime("C:\\KORVADE.CFG", c.settingsRead);
        board.files.setReadTime(callerPath, c.callerRead);
        EXPECT_EQ(board.run(), c.status);
        EXPECT_EQ(board.output.bytes, signOnBytes() + c.afterSignOn);
        if (c.status != 0) {
            const std::string failed =
                c.afterSignOn.starts_with("ERROR") ? std::string("KORVADE.CFG") : callerPath;
            EXPECT_EQ(board.streams.diagnostics(),
                      "korvade: error 24 on " + failed +
                          ": the read went past the bound on reading (simulated time)\n");
        }
        EXPECT_EQ(board.doorFileTouched(), c.status == 0);
        EXPECT_EQ(board.files.openHandleCount(), 0u);
        // The bound starts before the settings file is opened.
        ASSERT_GE(board.files.callLog().size(), 1u);
        EXPECT_EQ(board.files.callLog().front(), "boundReading 30000");
    }
}

// A device is bounded as a file is: a settings file on the keyboard that sends nothing.
TEST_F(RunTest, ReadingADeviceIsBoundedToo) {
    ports.readTime = MemoryFileServices::forEver;
    EXPECT_EQ(run("KYBD:"), 24);
    EXPECT_EQ(output.bytes, signOnBytes() + "ERROR  24 occurred on file KYBD: \r\n");
    EXPECT_EQ(streams.diagnostics(), "korvade: error 24 on KYBD:: Device timeout\n");
    EXPECT_EQ(ports.elapsed, std::chrono::seconds(30));
}

// Door kits name the door files of nodes 10 to 35 by a letter, 10 being A, and search
// for dorinfoA.def telling the cases apart: exactly two digits from 10 to 35 become that
// letter, whichever line gave the node, and a created door file of a letter node keeps
// its letter upper case. Every other node stays as it is; one that DORINFO<node>.DEF
// cannot hold is refused before any door file is touched.
TEST_F(RunTest, NodesTenToThirtyFiveAreNamedByTheirLetter) {
    struct Case {
        const char* name;
        std::string node;
        std::string callerLine35;
        std::string doorName;  // as the console shows it
        std::string hostName;  // as the door file is created; empty: refused with 64
    };
    const Case cases[] = {
        {"one digit", "9", "3", "DORINFO9.DEF", "dorinfo9.def"},
        {"10 is A", "10", "3", "DORINFOA.DEF", "dorinfoA.def"},
        {"12 from caller line 35", "0", "12", "DORINFOC.DEF", "dorinfoC.def"},
        {"12 from caller line 35 for an empty node", "", "12", "DORINFOC.DEF", "dorinfoC.def"},
        {"35 is Z", "35", "3", "DORINFOZ.DEF", "dorinfoZ.def"},
        {"36 is past the letters", "36", "3", "DORINFO36.DEF", ""},
        {"36 from caller line 35", "0", "36", "DORINFO36.DEF", ""},
        {"letter", "A", "3", "DORINFOA.DEF", "dorinfoA.def"},
        {"lower-case letter", "a", "3", "DORINFOa.DEF", "dorinfoA.def"},
        {"two digits below 10", "09", "3", "DORINFO09.DEF", ""},
        {"double zero", "00", "3", "DORINFO00.DEF", ""},
        {"blank before", " 10", "3", "DORINFO 10.DEF", ""},
        {"blank after", "10 ", "3", "DORINFO10 .DEF", ""},
        {"three digits", "010", "3", "DORINFO010.DEF", ""},
        {"dot", ".", "3", "DORINFO..DEF", ""},
        {"pattern", "?", "3", "DORINFO?.DEF", ""},
        {"byte no name holds", "+", "3", "DORINFO+.DEF", ""},
        {"symbol a name holds", "_", "3", "DORINFO_.DEF", "dorinfo_.def"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = callerLines();
        lines[34] = c.callerLine35;
        InMemoryBoard board;
        board.addGoodBoard(settingsLines(c.node), lines);
        const std::string path = "C:\\DOORS\\" + c.doorName;
        const std::string shown =
            signOnBytes() + "reading " + callerPath + "\r\ncreating " + path + "\r\n";
        if (c.hostName.empty()) {
            EXPECT_EQ(board.run(), error::badFileName);
            EXPECT_EQ(board.output.bytes, shown + "ERROR  64 occurred on file " + path + " \r\n");
            // The cause names the node, the name it makes and the nodes there are.
            const std::string node = c.doorName.substr(7, c.doorName.size() - 11);
            const std::string cause = "korvade: error 64 on " + path + ": node " + node +
                                      " makes " + c.doorName + ", which is no ";
            const std::string& diagnostics = board.streams.diagnostics();
            EXPECT_EQ(diagnostics.substr(0, cause.size()), cause);
            EXPECT_NE(diagnostics.find(": nodes are 1 to 9, A to Z, or 10 to 35; "),
                      std::string::npos);
            EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
            EXPECT_FALSE(board.doorFileTouched());
            continue;
        }
        EXPECT_EQ(board.run(), 0);
        EXPECT_EQ(board.output.bytes, shown);
        EXPECT_EQ(board.streams.diagnostics(), "");
        std::string fullPath = path;
        std::transform(fullPath.begin(), fullPath.end(), fullPath.begin(),
                       [](char byte) { return byte >= 'a' && byte <= 'z' ? byte - 32 : byte; });
        EXPECT_EQ(board.files.hostNameOf(fullPath), c.hostName);
    }
}

// A device takes the text after its colon as its own: the name rules do not judge it,
// so a node of two or more bytes on the screen device shows the door lines as before.
TEST_F(RunTest, ALongNodeOnTheScreenDeviceShowsTheDoorLines) {
    auto lines = settingsLines("36");
    lines[4] = "SCRN:";
    files.addFile("C:\\KORVADE.CFG", crlfLines(lines));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(output.bytes, signOnBytes() + "reading " + callerPath +
                                "\r\ncreating SCRN:DORINFO36.DEF\r\n" + goodDoorFile());
    EXPECT_FALSE(doorFileTouched());
}

TEST_F(RunTest, NodeComesFromCallerLine35OnlyForZeroOrEmpty) {
    struct Case {
        const char* name;
        std::string node;
        int callerLineCount;
        std::string doorName;
    };
    const std::vector<Case> cases = {
        {"node given", "2", 40, "DORINFO2.DEF"},
        {"zero", "0", 40, "DORINFO3.DEF"},
        {"empty", "", 40, "DORINFO3.DEF"},
        {"double zero stays", "00", 40, "DORINFO00.DEF"},
        {"zero after a blank stays", " 0", 40, "DORINFO 0.DEF"},
        {"zero before a blank stays", "0 ", 40, "DORINFO0 .DEF"},
        {"letter node", "A", 40, "DORINFOA.DEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = callerLines();
        lines.resize(static_cast<std::size_t>(c.callerLineCount));
        InMemoryBoard board;
        board.addGoodBoard(settingsLines(c.node), lines);
        board.run();
        const std::string creating = "creating C:\\DOORS\\" + c.doorName + "\r\n";
        EXPECT_NE(board.output.bytes.find(creating), std::string::npos) << board.output.bytes;
    }
}

// The door lines read the caller file up to its line 31, so a file from which the reader
// delivers fewer lines is one the board has not finished, or one that a Ctrl-Z ended
// early: a failure on the caller file after its "reading " line, before the door file is
// looked up, whose cause says how many lines there were and where a Ctrl-Z stood. A last
// line without a line end counts, nothing after a Ctrl-Z does, and lines that an LF of a
// DOS file joins are one.
TEST_F(RunTest, CallerFileOfFewerThan31LinesFailsBeforeTheDoorFile) {
    const auto linesOf = [](std::size_t count) {
        auto lines = callerLines();
        lines.resize(count);
        return lines;
    };
    const auto unfinished = [](const std::string& subject) {
        return "the caller file " + subject +
               "; the door lines read up to line 31: the board may not have finished writing it";
    };
    const auto ctrlZ = [](const std::string& subject, int byte, int line) {
        return "the caller file " + subject +
               "; the door lines read up to line 31: a Ctrl-Z, which ends a DOS text file, "
               "stands at byte " +
               std::to_string(byte) + " of line " + std::to_string(line) +
               " (a caller may have typed it, or the board may not have finished writing the "
               "file)";
    };
    auto ctrlZInCity = callerLines();
    ctrlZInCity[2] = "PELL\x1ASTON, MI";
    auto nulsAndLfBeforeCtrlZ = callerLines();
    nulsAndLfBeforeCtrlZ[3] = std::string("2\0\n3\x1A", 5);
    // WWIV on Linux: lines 17 to 29 ended by an LF alone, which a DOS file keeps as data.
    std::string wwivMix;
    for (std::size_t k = 1; k <= 40; ++k) {
        wwivMix += callerLines()[k - 1] + (k >= 17 && k <= 29 ? "\n" : "\r\n");
    }
    // A board's Unix build writes LF lines; a CR typed into the name makes a DOS file of it.
    std::string lfFileWithACr;
    for (const std::string& line : callerLines()) lfFileWithACr += line + "\n";
    lfFileWithACr.replace(0, 4, "JO\rN");
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string cause;  // empty for a good run or a 5
    };
    const Case cases[] = {
        {"zero bytes", "", 62, unfinished("is empty")},
        {"NULs only", std::string(3, '\0'), 62, unfinished("holds nothing but NUL bytes")},
        {"NUL then Ctrl-Z",
         std::string("\0\x1A"
                     "JOHN Q SMITH\r\n",
                     16),
         62, ctrlZ("holds nothing but NUL bytes", 2, 1)},
        {"Ctrl-Z first",
         "\x1A"
         "JOHN Q SMITH\r\n",
         62, ctrlZ("has no line", 1, 1)},
        {"32,767 NULs meet the field limit first", std::string(32767, '\0'), 5, ""},
        {"CR LF alone", "\r\n", 62, unfinished("has only 1 line")},
        {"NULs before CR LF", std::string("\0\0\r\n", 4), 62, unfinished("has only 1 line")},
        {"one line without a line end", "JOHN Q SMITH", 62, unfinished("has only 1 line")},
        {"30 lines", crlfLines(linesOf(30)), 62, unfinished("has only 30 lines")},
        {"31 lines", crlfLines(linesOf(31)), 0, ""},
        {"31 lines, the last without a line end", crlfLines(linesOf(30)) + callerLines()[30], 0,
         ""},
        {"30 lines and a Ctrl-Z", crlfLines(linesOf(30)) + "\x1A" + "38400\r\n", 62,
         ctrlZ("has only 30 lines", 1, 31)},
        {"31 lines and a Ctrl-Z", crlfLines(linesOf(31)) + "\x1A" + "LINE32\r\n", 0, ""},
        {"a Ctrl-Z typed into the city", crlfLines(ctrlZInCity), 62,
         ctrlZ("has only 3 lines", 5, 3)},
        {"a Ctrl-Z after a NUL and an LF of line 4", crlfLines(nulsAndLfBeforeCtrlZ), 62,
         ctrlZ("has only 4 lines", 5, 4)},
        {"lines 17 to 29 ended by an LF in a DOS file", wwivMix, 62,
         unfinished("has only 27 lines")},
        {"a CR typed into the name of an LF file", lfFileWithACr, 62,
         unfinished("has only 2 lines")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryBoard board;
        board.addGoodBoard(settingsLines("5"));
        board.files.addFile(callerPath, c.bytes);
        EXPECT_EQ(board.run(), c.status);
        EXPECT_EQ(board.files.openHandleCount(), 0u);
        const std::string reading = signOnBytes() + "reading " + callerPath + "\r\n";
        if (c.status != 0) {
            EXPECT_EQ(board.output.bytes, reading + "ERROR " + (c.status < 10 ? "  " : " ") +
                                              std::to_string(c.status) + " occurred on file " +
                                              callerPath + " \r\n");
            if (!c.cause.empty()) {
                EXPECT_EQ(board.streams.diagnostics(),
                          "korvade: error 62 on " + callerPath + ": " + c.cause + "\n");
            }
            EXPECT_FALSE(board.doorFileTouched());
            continue;
        }
        EXPECT_EQ(board.output.bytes, reading + "creating C:\\DOORS\\DORINFO5.DEF\r\n");
        EXPECT_EQ(board.streams.diagnostics(), "");
        EXPECT_EQ(
            board.files.contents("C:\\DOORS\\DORINFO5.DEF"),
            crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "1", "38400 BAUD,N,8,1", "0", "JOHN",
                       "Q SMITH", "PELLSTON, MI", "1", "231-555-0187", "231-555-0102"}));
    }
}

// A caller who types Ctrl-J into the name to forge the lines after it (a security level
// of 255 and 9999 minutes) forges nothing: the board's CR LF makes a DOS file, where the
// LFs are data of line 1, and the door line that holds them gives 5; in a board's LF file
// a typed Ctrl-M makes a DOS file whose joined lines are too few, 62. Neither writes a
// door file.
TEST_F(RunTest, LineEndsTypedIntoTheNameForgeNoDoorLine) {
    const std::string forgedName = "MARGOT FENWICK\nX\nCITY\n255\n9999";
    auto typedIntoADosFile = callerLines();
    typedIntoADosFile[0] = forgedName;
    auto ofThirtyOneLines = typedIntoADosFile;
    ofThirtyOneLines.resize(31);
    std::string lfFile;
    for (const std::string& line : callerLines()) lfFile += line + "\n";
    lfFile.replace(0, 12, "MARGOT\rX\nCITY\n255\n9999");
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"Ctrl-Js in the name of a CR LF file", crlfLines(typedIntoADosFile), 5},
        {"Ctrl-Js in the name of a CR LF file of 31 lines", crlfLines(ofThirtyOneLines), 5},
        {"a Ctrl-M and Ctrl-Js in the name of an LF file", lfFile, 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryBoard board;
        board.addGoodBoard();
        board.files.addFile(callerPath, c.bytes);
        EXPECT_EQ(board.run(), c.status);
        EXPECT_FALSE(board.doorFileTouched());
        EXPECT_FALSE(board.files.contents(doorPath).has_value());
        EXPECT_EQ(std::count(board.streams.diagnostics().begin(), board.streams.diagnostics().end(),
                             '\n'),
                  1);
    }
}

TEST_F(RunTest, CallerLinesPastFortyAreReadAndDropped) {
    auto lines = callerLines();
    for (int k = 41; k <= 300; ++k) lines.push_back("EXTRA" + std::to_string(k));
    lines.push_back(std::string(20000, 'Z'));
    files.addFile(callerPath, crlfLines(lines));
    files.addFile("C:\\KORVADE.CFG", crlfLines(settingsLines("0")));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(files.contents("C:\\DOORS\\DORINFO3.DEF"), goodDoorFile());
    EXPECT_EQ(files.openHandleCount(), 0u);
}

TEST_F(RunTest, CommandTailNamesTheSettingsFile) {
    struct Case {
        const char* name;
        std::string tail;
        std::string shown;  // the name in the error line
    };
    const std::vector<Case> cases = {
        {"no tail", "", "KORVADE.CFG"},
        {"blanks only", "   ", "KORVADE.CFG"},
        {"lower case after blanks", "  my.cfg", "MY.CFG"},
        {"two words", "my board.cfg", "MY BOARD.CFG"},
        {"trailing blank and tab kept", "my.cfg \t", "MY.CFG \t"},
        {"ends at CR", "a.cfg\rjunk", "A.CFG"},
        {"ends at NUL", std::string("b.cfg\0junk", 10), "B.CFG"},
        {"other bytes unchanged", "c:\\x\xe9y.cfg", "C:\\X\xe9Y.CFG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settingsFileName(c.tail), c.shown == "KORVADE.CFG" ? "" : c.shown);
        RecordedOutput out;
        MemoryScreen caseScreen(out);
        MemoryStandardStreams caseStreams(out);
        MemoryFileServices empty;
        HostServices host{empty, ports, caseScreen, caseStreams};
        runConversion(c.tail, host);
        const std::string shownLine = " occurred on file " + c.shown + " \r\n";
        EXPECT_NE(out.bytes.find(shownLine), std::string::npos) << out.bytes;
    }
}

TEST_F(RunTest, SettingsFileOpensUnderItsUpperCasedName) {
    files.addFile("C:\\MY.CFG", crlfLines(settingsLines("7")));
    EXPECT_EQ(run("  my.cfg"), 0);
    EXPECT_TRUE(files.contents("C:\\DOORS\\DORINFO7.DEF").has_value());
}

// A long host name answers by its 8.3 form only for a settings file named on the command
// line: a leftover (CALLINFO.BBS~, KORVADE.CFG~) never stands in for the caller file or
// the default settings file that is missing.
TEST(FixedNamesTest, OnlyANamedSettingsFileAnswersByTheShortFormOfALongName) {
    struct Case {
        const char* name;
        std::function<void(MemoryFileServices&)> place;
        std::string tail;
        int status;
        std::string afterSignOn;
    };
    const std::string reading = "reading " + callerPath + "\r\n";
    const std::string settings = crlfLines(settingsLines());
    const std::string callers = crlfLines(callerLines());
    const Case cases[] = {
        {"leftover of the caller file",
         [&](MemoryFileServices& f) {
             f.addFile("C:\\KORVADE.CFG", settings);
             f.addFileWithLongHostName(callerPath, "callinfo.bbs~", callers);
         },
         "", 53, reading + "ERROR  53 occurred on file " + callerPath + " \r\n"},
        {"leftover of the default settings file",
         [&](MemoryFileServices& f) {
             f.addFileWithLongHostName("C:\\KORVADE.CFG", "korvade.cfg~", settings);
             f.addFile(callerPath, callers);
         },
         "", 53, "ERROR  53 occurred on file KORVADE.CFG \r\n"},
        {"the default settings file named on the command line",
         [&](MemoryFileServices& f) {
             f.addFileWithLongHostName("C:\\KORVADE.CFG", "korvade.cfg~", settings);
             f.addFile(callerPath, callers);
         },
         "korvade.cfg", 0, reading + "creating " + doorPath + "\r\n"},
        {"a settings file named by the short form of its long name",
         [&](MemoryFileServices& f) {
             f.addFileWithLongHostName("C:\\NODE1.CON", "node1.conf", settings);
             f.addFile(callerPath, callers);
         },
         "node1.con", 0, reading + "creating " + doorPath + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryBoard board;
        board.files.addDirectory("C:\\DOORS");
        c.place(board.files);
        EXPECT_EQ(board.run(c.tail), c.status);
        EXPECT_EQ(board.output.bytes, signOnBytes() + c.afterSignOn);
        EXPECT_EQ(board.doorFileTouched(), c.status == 0);
        EXPECT_EQ(board.files.openHandleCount(), 0u);
    }
}

TEST(CommandTailTest, ArgumentsAreJoinedBySingleBlanks) {
    const char* const none[] = {"korvade", nullptr};
    const char* const two[] = {"korvade", "my", "board.cfg", nullptr};
    const char* const blanks[] = {"korvade", " a ", "", "b", nullptr};
    EXPECT_EQ(joinCommandTail(1, none), "");
    EXPECT_EQ(joinCommandTail(3, two), "my board.cfg");
    EXPECT_EQ(joinCommandTail(4, blanks), " a   b");
}

// The door file's first write-out fails at its cut, in the middle of writing, which
// leaves the channel open with a full buffer; writing that out at the end fails again. The second
// failure cannot be trapped: it gives the fatal report after the error line, and the run still
// ends, with the first failure's number.
class FailingCloseTest : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        auto lines = settingsLines();
        // Two door lines of 252 bytes, the longest door kits read whole, leave 4 bytes of
        // the 512-byte buffer; the third line's fifth byte makes the write-out.
        lines[0] = std::string(252, 'B');
        lines[1] = std::string(252, 'E');
        files.addFile("C:\\KORVADE.CFG", crlfLines(lines));
        files.inject(
            failureOf(DosCall::write, host::DosReply::failure(host::dos::accessDenied), doorPath)
                .reporting(host::dos::sharingViolation));
        files.inject(
            failureOf(DosCall::write, host::DosReply::failure(host::dos::accessDenied), doorPath));
    }
};

TEST_F(FailingCloseTest, GivesErrorLineThenFatalReportAndTheFirstNumber) {
    EXPECT_EQ(run(), error::permissionDenied);
    const std::string expected =
        signOnBytes() + "reading " + callerPath + "\r\ncreating " + doorPath + "\r\n" +
        "ERROR  70 occurred on file " + doorPath + " \r\n" +
        "\r\nPath/File access error in line No line number in module KORVADE  at address "
        "000D:0002\r\n";
    EXPECT_EQ(output.bytes, expected);
    EXPECT_EQ(streams.awaitKeyCount(), 0);
    EXPECT_EQ(files.openHandleCount(), 0u);
    // No handle is closed twice.
    std::vector<std::string> closes;
    for (const std::string& call : files.callLog()) {
        if (call.starts_with("close")) closes.push_back(call);
    }
    std::sort(closes.begin(), closes.end());
    EXPECT_EQ(std::adjacent_find(closes.begin(), closes.end()), closes.end());
}

TEST_F(FailingCloseTest, KeyPromptOnlyWhenBothEndsAreTheConsole) {
    streams.setBothConsole(true);
    EXPECT_EQ(run(), error::permissionDenied);
    const std::string prompt = "\r\nHit any key to return to system\r\n";
    ASSERT_GE(output.bytes.size(), prompt.size());
    EXPECT_EQ(output.bytes.substr(output.bytes.size() - prompt.size()), prompt);
    EXPECT_EQ(streams.awaitKeyCount(), 1);
}

TEST_F(RunTest, OutOfMemoryWhileMakingTextsIsErrorFourteen) {
    screen.runOutOfMemoryOnWrite("creating ");
    EXPECT_EQ(run(), error::outOfStringSpace);
    EXPECT_EQ(output.bytes, signOnBytes() + "reading " + callerPath +
                                "\r\nERROR  14 occurred on file " + doorPath + " \r\n");
    EXPECT_FALSE(doorFileTouched());
}

TEST_F(RunTest, FailureWhileWritingTheErrorLineGivesTheFatalReport) {
    files.addFile("C:\\KORVADE.CFG", "");
    screen.runOutOfMemoryOnWrite("ERROR");
    EXPECT_EQ(run(), error::inputPastEndOfFile);
    EXPECT_EQ(output.bytes,
              signOnBytes() +
                  "\r\nOut of string space in line No line number in module KORVADE  at address "
                  "0005:0001\r\n");
    EXPECT_EQ(files.openHandleCount(), 0u);
}

}  // namespace
}  // namespace korvade
