/*
 * Runs the setup check on boards held in memory and compares its report byte for byte, along with
 * its exit status and cause line. Each test changes a good board, calls check() and reads the
 * results from the board's recorded output, streams and call logs. One file object serves both as
 * the ordinary file services and as the source of answers about rights and locks, so a test can
 * show what the check asked without opening. The parity test puts the same trouble on a second
 * board and runs a real conversion there, so that the two must end with the same error number and
 * line. Board changes have to be made before check() or run(), since both judge the board as it
 * stands at that moment.
 */
#include "conversion/setup_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/dos_text.h"
#include "support/good_board.h"
#include "support/memory_file_services.h"
#include "support/memory_host.h"
#include "textio/run_error.h"

namespace korvade {
namespace {

using host::DosReply;
using host::EntryType;
using host::HostFailure;
using testing::callerLines;
using testing::callerPath;
using testing::crlfLines;
using testing::doorPath;
using testing::DosCall;
using testing::failureOf;
using testing::MemoryDevicePorts;
using testing::MemoryFileServices;
using testing::MemoryScreen;
using testing::MemoryStandardStreams;
using testing::RecordedOutput;
using testing::settingsLines;
using testing::settingsPath;

// The board of node 1, whose caller file names node 1 on line 35 too: a caller file that
// names another node there is noted as the mark of a copied settings file.
std::vector<std::string> nodeOneCallerLines() {
    std::vector<std::string> lines = callerLines();
    lines.at(34) = "1";
    return lines;
}

// The door directory is added by itself because no file of this board lies in it. The door file is
// left out on purpose of the default board: a test that needs an existing one adds it, and the
// check's answer changes from "created" to "rewritten".
void addGoodBoard(MemoryFileServices& files) {
    files.addDirectory("C:\\DOORS");
    files.addFile(settingsPath, crlfLines(settingsLines()));
    files.addFile(callerPath, crlfLines(nodeOneCallerLines()));
}

// Both board types have already stored the good settings file when a test calls this, so the new
// lines take the place of the old ones at the same path.
void setSettings(MemoryFileServices& files, const std::vector<std::string>& lines) {
    files.addFile(settingsPath, crlfLines(lines));
}

// A check on the in-memory host: its report in the host's convention.
struct CheckedBoard {
    CheckedBoard() {
        addGoodBoard(files);
        files.recordWrites();
    }

    // The files object is passed twice: inside the host for ordinary reads, and by itself for the
    // questions that a run has no need to ask, such as whether the user may write a file or who
    // holds a lock. The result is the exit status. An empty tail leaves the settings file at its
    // default name, KORVADE.CFG.
    int check(std::string_view tail = {}) {
        HostServices host{files, ports, screen, streams};
        return runCheck(tail, host, files, facts);
    }
    // Every call that would write: an open for writing, a create, a write.
    std::vector<std::string> writingCalls() const {
        // The log holds one text entry for each call, so the kind of call is told from its first
        // word. An open counts when its entry ends in " 1", the mode for writing; the check does
        // open the settings and caller files for reading, and those entries must not be counted.
        std::vector<std::string> found;
        for (const std::string& call : files.callLog()) {
            if (call.starts_with("create") || call.starts_with("write") ||
                (call.starts_with("open") && call.ends_with(" 1"))) {
                found.push_back(call);
            }
        }
        return found;
    }

    MemoryFileServices files;
    // User 1000 with drive C: at /srv/bbs gives the first two lines of reportHead. The last value
    // tells whether the drives come from variables: with false, the drive line gains the remark
    // that no KORVADE_DRIVE_ variable is set.
    host::SetupFacts facts{host::RunUser{"bbs", 1000, 1000},
                           host::DriveTable{{{'C', "/srv/bbs", {}}}, true}};
    MemoryDevicePorts ports;
    // Members are built in the order they are declared. The streams hold on to the output and the
    // report screen holds on to the streams, so this order has to stay as it is.
    RecordedOutput output;
    MemoryStandardStreams streams{output};
    ReportScreen screen{streams};
};

// A conversion on the same kind of board.
struct RunBoard {
    // Write recording is not switched on here, since a run is meant to write and no test asks this
    // board for its writing calls.
    RunBoard() { addGoodBoard(files); }

    int run(std::string_view tail = {}) {
        HostServices host{files, ports, screen, streams};
        return runConversion(tail, host);
    }

    MemoryFileServices files;
    MemoryDevicePorts ports;
    RecordedOutput output;
    // This screen writes straight to the output, where the check's screen goes through the
    // standard streams. Both end up in output.bytes, but the run's lines end in CR LF and the
    // check's in LF, which the parity test has to even out.
    MemoryScreen screen{output};
    MemoryStandardStreams streams{output};
};

// Returns the last line with its line end. The search starts one place before the final newline,
// so it finds the one that ends the line before: in "ab\ncd\n" it starts at index 4, finds index 2
// and returns "cd\n". With a single line nothing is found, and npos + 1 wraps to 0, which returns
// the whole text.
std::string lastLine(const std::string& text) {
    const std::size_t end = text.size() - 1;
    return text.substr(text.rfind('\n', end - 1) + 1);
}

std::string goodDoorLines() {
    return "door line  1: Varnelhollow BBS\n"
           "door line  2: Edda\n"
           "door line  3: Marsh\n"
           "door line  4: 1\n"
           "door line  5: 38400 BAUD,N,8,1\n"
           "door line  6: 0\n"
           "door line  7: JOHN\n"
           "door line  8: Q SMITH\n"
           "door line  9: PELLSTON, MI\n"
           "door line 10: 1\n"
           "door line 11: 231-555-0187\n"
           "door line 12: 231-555-0102\n";
}

// Stops before the door file's host path, because that line depends on the board: a file still to
// be made is shown as dorinfo1.def, an existing one under the name it has on the host, here
// DORINFO1.DEF.
const std::string reportHead =
    "user: bbs (uid 1000, gid 1000)\n"
    "drive C: /srv/bbs\n"
    "current drive: C:\n"
    "current directory: C:\\\n"
    "settings file: KORVADE.CFG\n"
    "  DOS path: C:\\KORVADE.CFG\n"
    "  host path: /srv/bbs/KORVADE.CFG\n"
    "caller file: C:\\WC\\CALLINFO.BBS\n"
    "  DOS path: C:\\WC\\CALLINFO.BBS\n"
    "  host path: /srv/bbs/WC/CALLINFO.BBS\n"
    "node: \"1\" (settings line 6)\n"
    "door file: C:\\DOORS\\DORINFO1.DEF\n"
    "  DOS path: C:\\DOORS\\DORINFO1.DEF\n";

TEST(SetupCheckTest, AGoodBoardShowsEveryStepAndWritesNothing) {
    CheckedBoard board;
    EXPECT_EQ(board.check(), 0);
    // The whole report is compared, not parts of it, so an extra line, a missing one or a change
    // of order fails here.
    EXPECT_EQ(board.output.bytes,
              reportHead +
                  "  host path: /srv/bbs/DOORS/dorinfo1.def\n"
                  "  the user may make files in its directory\n"
                  "  would be created\n"
                  "  not foreseen: a full disk or a quota, a file made there after this check\n" +
                  goodDoorLines());
    // The report could claim to write nothing and still do so. The call log, the absent door file
    // and the count of open handles test that apart from the words, and the key count shows that
    // the check does not stop to wait for a key.
    EXPECT_EQ(board.writingCalls(), std::vector<std::string>{});
    EXPECT_FALSE(board.files.exists(doorPath));
    EXPECT_EQ(board.files.openHandleCount(), 0u);
    EXPECT_EQ(board.streams.awaitKeyCount(), 0);
}

// An existing door file is judged by the right to write it and by its locks. Its name on
// the host is not the one door kits search for, which the check says.
TEST(SetupCheckTest, AnExistingDoorFileIsRewrittenAndItsNameNoted) {
    CheckedBoard board;
    board.files.addFile(doorPath, "old door\r\n");
    EXPECT_EQ(board.check(), 0);
    EXPECT_EQ(
        board.output.bytes,
        reportHead +
            "  host path: /srv/bbs/DOORS/DORINFO1.DEF\n"
            "  the user may write it\n"
            "  no other process holds a lock on it\n"
            "  would be rewritten\n"
            "  not foreseen: a lease on it, a full disk or a quota, a lock taken after this check\n"
            "  note: door kits search for dorinfo1.def, never for DORINFO1.DEF, which "
            "korvade keeps rewriting: remove DORINFO1.DEF once\n" +
            goodDoorLines());
    EXPECT_EQ(board.files.contents(doorPath), "old door\r\n");
    EXPECT_EQ(board.writingCalls(), std::vector<std::string>{});
    // The question about locks comes last, after the right to write has been settled, and nothing
    // more is asked about the file once it is answered.
    EXPECT_EQ(board.files.plannedCalls.back(), "locks " + doorPath);
}

// A door file whose locks could not be asked is not judged whole: the check says so and
// gives 1, which no run gives.
TEST(SetupCheckTest, LocksNotAskedWhereTheDoorFileCannotBeReadAreSaidSo) {
    CheckedBoard board;
    board.files.addFile(doorPath, "old door\r\n");
    // Reading is refused while the right to write stays. The lock question needs the file opened
    // for reading, so it goes unanswered, yet the report still says that the file would be
    // rewritten. The gap shows in the exit status and the closing line.
    board.files.refuseReading(doorPath, "Permission denied");
    EXPECT_EQ(board.check(), checkSawNotEverything);
    EXPECT_TRUE(board.output.bytes.ends_with(
        "check incomplete: a run would read or meet what this check did not see (exit status "
        "1, which no run gives)\n"))
        << board.output.bytes;
    EXPECT_NE(board.output.bytes.find("  the user may write it\n"
                                      "  its locks and flags were not asked: it cannot be opened "
                                      "for reading (Permission denied)\n"
                                      "  would be rewritten\n"),
              std::string::npos)
        << board.output.bytes;
}

// What a check and a run share: a setup, and for the answers only the check's host gives
// (the right to write, a lock), the answer the run's file services give for the same
// trouble.
struct ParityCase {
    // The name goes into the trace of a failing case. onBoth changes both boards. onCheck and
    // onRun describe one trouble in two ways: as an answer given ahead of time, and as a call that
    // fails during the run. A status of 0 also means that no error line and no cause line are
    // expected.
    const char* name;
    std::function<void(MemoryFileServices&)> onBoth;
    std::function<void(MemoryFileServices&)> onCheck;
    std::function<void(MemoryFileServices&)> onRun;
    std::string tail;
    int status;
};

// The plain DOS reply says no more than "access denied". The extended code that travels beside it
// decides the error number: with this same reply, code 5 ends in 75, a sharing violation in 70 and
// a full directory in 67.
const DosReply denied = DosReply::failure(host::dos::accessDenied);
const DosReply writeProtected =
    DosReply::fault(host::CriticalError{host::critical::writeProtected, host::Target::disk});

// Builds what the check's host answers when it refuses. The extended code must match the one given
// to reporting() on the run's side of the same case, or the two error numbers differ.
HostFailure answer(DosReply reply, std::uint16_t extended) {
    return HostFailure{reply, host::Failure{extended, "the test says so"}, false};
}

// Up to the door file's open, a check fails where the run fails, with the number the run
// gives and on the same file, and opens nothing for writing on the way.
TEST(SetupCheckTest, ACheckFailsWhereTheRunFailsWithItsNumber) {
    const auto none = [](auto&) {};
    // The lines are captured by value, since the returned function is stored in the table and
    // called long after this call has ended.
    const auto withSettings = [](std::vector<std::string> lines) {
        return [lines](MemoryFileServices& f) { setSettings(f, lines); };
    };
    const auto withDoorDir = [](std::string doorDir) {
        auto lines = settingsLines();
        lines[4] = std::move(doorDir);
        return [lines](MemoryFileServices& f) { setSettings(f, lines); };
    };
    const auto withCallerDir = [](std::string callerDir) {
        auto lines = settingsLines();
        lines[3] = std::move(callerDir);
        return [lines](MemoryFileServices& f) { setSettings(f, lines); };
    };
    const auto withDoorFile = [](MemoryFileServices& f) { f.addFile(doorPath, "old\r\n"); };
    auto fiveLines = settingsLines();
    // The sixth settings line, the node, is the one taken away, so reading runs past the end of
    // the file and gives 62.
    fiveLines.pop_back();

    // Most rows need onBoth alone, because the check reads the settings and caller files just as a
    // run does. The rows with separate setups all concern the door file: the run finds out by
    // opening or creating it, which the check must not do.
    const std::vector<ParityCase> cases = {
        {"a good board", none, none, none, "", 0},
        {"settings file missing", none, none, none, "  nosuch.cfg", 53},
        {"settings file of five lines", withSettings(fiveLines), none, none, "", 62},
        {"settings file unreadable",
         [](MemoryFileServices& f) {
             // The reply is "access denied", but the reported code is a lock violation, and the
             // expected 70 follows from that code.
             f.inject(
                 failureOf(DosCall::read, DosReply::failure(host::dos::accessDenied), settingsPath)
                     .reporting(host::dos::lockViolation));
         },
         none, none, "", 70},
        {"relative settings name on a drive with no current directory", none, none, none, "D:X.CFG",
         68},
        {"caller directory missing", withCallerDir("C:\\NOWC\\"), none, none, "", 76},
        {"caller directory without its backslash", withCallerDir("C:\\WC"), none, none, "", 64},
        {"caller file missing",
         [](MemoryFileServices& f) {
             // The directory stays in place and the open itself is made to fail, so the result is
             // 53 for a missing file and not the 76 of a missing directory.
             f.addFile(callerPath, "");
             f.inject(
                 failureOf(DosCall::open, DosReply::failure(host::dos::fileNotFound), callerPath));
         },
         none, none, "", 53},
        {"caller file on the screen", withCallerDir("SCRN:"), none, none, "", 54},
        {"caller file on the keyboard, whose end test refuses", withCallerDir("KYBD:"), none, none,
         "", 5},
        {"door directory missing", withDoorDir("C:\\NODOORS\\"), none, none, "", 76},
        {"door file read-only", [](MemoryFileServices& f) { f.addFile(doorPath, "old\r\n", true); },
         none, none, "", 75},
        {"door file a directory", [](MemoryFileServices& f) { f.addDirectory(doorPath); }, none,
         none, "", 75},
        {"node that leaves the door directory", withSettings(settingsLines("\\..\\X")), none, none,
         "", 64},
        {"node of two digits", withSettings(settingsLines("99")), none, none, "", 64},
        {"empty node, taken from caller line 35", withSettings(settingsLines("")), none, none, "",
         0},
        {"zero node and a caller file of 31 lines",
         [](MemoryFileServices& f) {
             setSettings(f, settingsLines("0"));
             auto lines = nodeOneCallerLines();
             lines.resize(31);
             f.addFile(callerPath, crlfLines(lines));
         },
         none, none, "", 64},
        {"caller file of 30 lines",
         [](MemoryFileServices& f) {
             auto lines = callerLines();
             lines.resize(30);
             f.addFile(callerPath, crlfLines(lines));
         },
         none, none, "", 62},
        {"caller file that a Ctrl-Z in the city ends",
         [](MemoryFileServices& f) {
             auto lines = callerLines();
             // Ctrl-Z (1Ah) ends a DOS text file, so the lines after the third do not exist for
             // the reader. The escape stops at the S because that is no hex digit; a letter from A
             // to F there would be taken as part of it.
             lines[2] = "PELL\x1ASTON";
             f.addFile(callerPath, crlfLines(lines));
         },
         none, none, "", 62},
        {"caller file whose LF lines a CR typed into the name joins",
         [](MemoryFileServices& f) {
             // The lines end in LF alone, and the one CR sits inside the name. Once that CR counts
             // as a line end the LF lines run together, which leaves too few lines and gives 62.
             std::string bytes;
             for (const std::string& line : callerLines()) bytes += line + "\n";
             f.addFile(callerPath, "JO\r" + bytes);
         },
         none, none, "", 62},
        {"door line that a door kit would read as two",
         [](MemoryFileServices& f) {
             auto lines = settingsLines();
             lines[0] = std::string(253, 'B');
             setSettings(f, lines);
         },
         none, none, "", 5},
        {"door line 5 that a door kit would read as two",
         [](MemoryFileServices& f) {
             auto lines = callerLines();
             lines[30] = std::string(67, '9');
             f.addFile(callerPath, crlfLines(lines));
         },
         none, none, "", 5},
        {"door file on a printer port with text", withDoorDir("LPT1:X"), none, none, "", 64},
        {"door file on the keyboard", withDoorDir("KYBD:"), none, none, "", 54},
        {"door file on the pipe", withDoorDir("PIPE:"), none, none, "", 68},
        {"door file the user may not write", withDoorFile,
         [](MemoryFileServices& p) { p.refuseWriting(doorPath, answer(denied, 5)); },
         [](MemoryFileServices& f) {
             // The door file exists here, so the run opens it. In the two directory cases below
             // there is no door file and the run creates one, so the failure has to be put on the
             // create call; on the wrong call it would not be met.
             f.inject(failureOf(DosCall::open, denied, doorPath).reporting(5));
         },
         "", 75},
        {"door directory the user may not write", none,
         [](MemoryFileServices& p) { p.refuseWriting(doorPath, answer(denied, 5)); },
         [](MemoryFileServices& f) {
             f.inject(failureOf(DosCall::create, denied, doorPath).reporting(5));
         },
         "", 75},
        {"door directory that takes no more entries", none,
         [](MemoryFileServices& p) {
             p.refuseWriting(doorPath, answer(denied, host::dos::cannotMakeDirectoryEntry));
         },
         [](MemoryFileServices& f) {
             f.inject(failureOf(DosCall::create, denied, doorPath)
                          .reporting(host::dos::cannotMakeDirectoryEntry));
         },
         "", 67},
        {"door file locked by another process", withDoorFile,
         [](MemoryFileServices& p) {
             // A lock is a separate answer from the right to write. The user may write this file,
             // and the check fails only when it goes on to ask about locks.
             p.holdLock(doorPath, answer(denied, host::dos::sharingViolation));
         },
         [](MemoryFileServices& f) {
             f.inject(
                 failureOf(DosCall::open, denied, doorPath).reporting(host::dos::sharingViolation));
         },
         "", 70},
        {"door file on a write-protected disk", withDoorFile,
         [](MemoryFileServices& p) { p.refuseWriting(doorPath, answer(writeProtected, 0x13)); },
         [](MemoryFileServices& f) {
             // No extended code is given on this side: the disk fault itself leads to 70. The
             // check's answer carries its code explicitly.
             f.inject(failureOf(DosCall::open, writeProtected, doorPath));
         },
         "", 70},
    };
    for (const ParityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Run and check get a board each, because a successful run leaves a door file behind and
        // the check would then report on a changed board.
        RunBoard run;
        c.onBoth(run.files);
        c.onRun(run.files);
        CheckedBoard check;
        c.onBoth(check.files);
        c.onCheck(check.files);
        const int runStatus = run.run(c.tail);
        const int checkStatus = check.check(c.tail);
        // Both results are compared with the expected number and not with each other, so a mistake
        // that the two share still fails.
        EXPECT_EQ(runStatus, c.status);
        EXPECT_EQ(checkStatus, c.status);
        if (c.status != 0) {
            // The run's error line ends in CR LF; the check's in LF.
            std::string runLine = lastLine(run.output.bytes);
            runLine.erase(runLine.size() - 2, 1);
            // The last line names both the error number and the file, so a check that stops with
            // the right number on the wrong file fails here.
            EXPECT_EQ(lastLine(check.output.bytes), runLine);
        }
        EXPECT_EQ(check.writingCalls(), std::vector<std::string>{});
        EXPECT_EQ(check.files.openHandleCount(), 0u);
        // One cause line on standard error, as the run gives one.
        EXPECT_EQ(std::count(check.streams.diagnostics().begin(), check.streams.diagnostics().end(),
                             '\n'),
                  c.status != 0 ? 1 : 0);
        EXPECT_EQ(
            std::count(run.streams.diagnostics().begin(), run.streams.diagnostics().end(), '\n'),
            c.status != 0 ? 1 : 0);
    }
}

// A failure that only the check's host can tell (the right to write, a lock held) carries
// the cause that the host gave, to the cause line.
TEST(SetupCheckTest, TheHostsCauseReachesTheCauseLine) {
    CheckedBoard board;
    board.files.addFile(doorPath, "old\r\n");
    // The reply, the code and the text each have a use: the code leads to error 70, and the text
    // is printed unchanged after the file name on the cause line.
    board.files.holdLock(doorPath,
                         HostFailure{denied,
                                     host::Failure{host::dos::sharingViolation,
                                                   "/srv/bbs/DOORS/DORINFO1.DEF is held by an "
                                                   "flock lock"},
                                     false});
    EXPECT_EQ(board.check(), error::permissionDenied);
    // The comparison includes the two spaces before the number and the space before the line end,
    // which belong to the form of the error line.
    EXPECT_EQ(lastLine(board.output.bytes),
              "ERROR  70 occurred on file C:\\DOORS\\DORINFO1.DEF \n");
    EXPECT_EQ(board.streams.diagnostics(),
              "korvade: error 70 on C:\\DOORS\\DORINFO1.DEF: /srv/bbs/DOORS/DORINFO1.DEF is held "
              "by an flock lock\n");
}

// Looks for the path anywhere in a logged call, so opens, reads and creates all count. Questions
// asked about a file are kept in plannedCalls instead and do not count as touching it.
bool touched(const MemoryFileServices& files, const std::string& path) {
    for (const std::string& call : files.callLog()) {
        if (call.find(path) != std::string::npos) return true;
    }
    return false;
}

// A read would take what the board or a caller sends through a FIFO, a socket or a
// device: such a file is named and not read, and the door lines, which it would fill, are
// not shown. The door file is still judged when the node comes from the settings file.
TEST(SetupCheckTest, AFileThatAReadWouldEmptyIsNotRead) {
    // doorJudged tells whether the door file's name can still be known. unopened is the file that
    // must stay untouched; it is the caller file unless a row names another, as the settings
    // file's row does.
    struct Case {
        const char* name;
        std::function<void(CheckedBoard&)> setUp;
        std::string notRead;
        bool doorJudged;
        std::string unopened = callerPath;
    };
    const std::vector<Case> cases = {
        {"caller file a FIFO",
         [](CheckedBoard& b) { b.files.setType(callerPath, EntryType::fifo); },
         "  not read: a FIFO, which a read would take the board's data from\n", true},
        {"caller file a socket",
         [](CheckedBoard& b) { b.files.setType(callerPath, EntryType::socket); },
         "  not read: a socket, which a read would take the board's data from\n", true},
        {"caller file a character device",
         [](CheckedBoard& b) { b.files.addDevice(callerPath, 0x80, "JOHN\r\n"); },
         "  not read: a character device, which a read would take the board's data from\n", true},
        {"caller file on a serial port",
         [](CheckedBoard& b) {
             auto lines = settingsLines();
             lines[3] = "COM1:";
             setSettings(b.files, lines);
         },
         "  not read: the device COM1, which a read would take what it sends from\n", true},
        {"caller file a FIFO and the node from it",
         [](CheckedBoard& b) {
             setSettings(b.files, settingsLines("0"));
             b.files.setType(callerPath, EntryType::fifo);
         },
         "  not read: a FIFO, which a read would take the board's data from\n", false},
        {"settings file a FIFO",
         [](CheckedBoard& b) { b.files.setType(settingsPath, EntryType::fifo); },
         "  not read: a FIFO, which a read would take the board's data from\n", false,
         settingsPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedBoard board;
        c.setUp(board);
        // Not seen is not good: 1, which no run gives, after the report.
        EXPECT_EQ(board.check(), checkSawNotEverything);
        const std::string& report = board.output.bytes;
        EXPECT_NE(report.find(c.notRead), std::string::npos) << report;
        EXPECT_TRUE(report.ends_with("(exit status 1, which no run gives)\n")) << report;
        EXPECT_EQ(report.find("door line "), std::string::npos) << report;
        EXPECT_FALSE(touched(board.files, c.unopened));
        EXPECT_EQ(board.ports.openCalls, 0);
        EXPECT_EQ(touched(board.files, doorPath), false);
        const std::vector<std::string>& calls = board.files.plannedCalls;
        // Asking about the door file leaves a "look" entry without any open, which is why this can
        // be 1 while touched() is false just above. Exactly one is expected, so asking twice fails
        // too.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "look " + doorPath + " 1"),
                  c.doorJudged ? 1 : 0);
        if (c.doorJudged) {
            EXPECT_NE(report.find("door lines: not shown, since the caller file was not read\n"),
                      std::string::npos);
        }
    }
}

TEST(SetupCheckTest, ADoorFileOnADeviceIsNotOpened) {
    CheckedBoard board;
    auto lines = settingsLines();
    // A DOS device has no host path, no rights and no locks to look up, so a single line takes the
    // place of those in the report, and the ports must stay unused.
    lines[4] = "SCRN:";
    setSettings(board.files, lines);
    EXPECT_EQ(board.check(), 0);
    EXPECT_NE(board.output.bytes.find("door file: SCRN:DORINFO1.DEF\n"
                                      "  would be written to the device SCRN\n" +
                                      goodDoorLines()),
              std::string::npos)
        << board.output.bytes;
    EXPECT_EQ(board.ports.openCalls, 0);
    EXPECT_EQ(board.ports.writeCalls, 0);

    // A name the file system resolves to a device of its own: it takes no lock.
    CheckedBoard hostDevice;
    hostDevice.files.addDevice(doorPath, 0x80);
    EXPECT_EQ(hostDevice.check(), 0);
    EXPECT_NE(hostDevice.output.bytes.find("  the user may write it\n"
                                           "  would be written to: it is a character device\n" +
                                           goodDoorLines()),
              std::string::npos)
        << hostDevice.output.bytes;
    // For an ordinary file the last question is about locks. Here it is the right to write, which
    // proves that the lock question was left out.
    EXPECT_EQ(hostDevice.files.plannedCalls.back(), "writeAccess " + doorPath);
    EXPECT_EQ(hostDevice.writingCalls(), std::vector<std::string>{});
}

// Standard output in the host's convention: LF line ends, and every byte outside 20h to
// 7Eh, which a file or a caller supplied, as \xNN; a backslash as it stands.
TEST(SetupCheckTest, TheReportShowsEveryOtherByteAsItsHexCode) {
    CheckedBoard board;
    auto lines = settingsLines();
    // ESC [2J clears the screen on an ANSI terminal. The report must show ESC as \x1B, so that a
    // board's name cannot act on the terminal of whoever runs the check.
    lines[0] = "Board \xB0\xB1 \x1B[2J";
    setSettings(board.files, lines);
    EXPECT_EQ(board.check(), 0);
    EXPECT_NE(board.output.bytes.find("door line  1: Board \\xB0\\xB1 \\x1B[2J\n"),
              std::string::npos)
        << board.output.bytes;

    CheckedBoard missing;
    // The tail arrives as DOS passes it, with a leading space. The space is dropped and the ASCII
    // letters are raised, while byte 82h keeps its value and is then shown as its code: "
    // caf\x82.cfg" becomes CAF\x82.CFG.
    EXPECT_EQ(missing.check(" caf\x82.cfg"), error::fileNotFound);
    EXPECT_EQ(lastLine(missing.output.bytes), "ERROR  53 occurred on file CAF\\x82.CFG \n");
}

TEST(SetupCheckTest, TheHeadShowsTheUserTheDrivesAndTheCurrentDirectory) {
    CheckedBoard board;
    // An empty user name makes the line fall back to the bare numbers, without brackets.
    board.facts.user = host::RunUser{"", 4242, 100};
    board.facts.drives = host::DriveTable{{{'C', "/", {}}}, false};
    // The two calls number drives differently, as DOS does: for the current directory A: is 1, so
    // D: is 4, while for the current drive A: is 0, so D: is 3.
    board.files.setCurrentDirectory(4, "BOARD\\NODE1");
    board.files.setCurrentDrive(3);
    // The settings file is named with its drive and directory because the current drive is now D:,
    // where a bare KORVADE.CFG would not be found.
    EXPECT_EQ(board.check("C:\\KORVADE.CFG"), 0);
    EXPECT_EQ(board.output.bytes.substr(0, board.output.bytes.find("settings file")),
              "user: uid 4242, gid 100\n"
              "drive C: / (no KORVADE_DRIVE_ variable is set)\n"
              "current drive: D:\n"
              "current directory: D:\\BOARD\\NODE1\n");

    CheckedBoard lost;
    // Drive 4 counted from 0 is E:, which has no current directory. The default settings name is
    // relative, so the check fails with 68, but the head is printed first and already gives the
    // reason.
    lost.files.setCurrentDrive(4);
    EXPECT_EQ(lost.check(), error::deviceUnavailable);
    EXPECT_NE(lost.output.bytes.find("current drive: E:\n"
                                     "current directory: none (a relative name on this drive "
                                     "gives 68)\n"),
              std::string::npos)
        << lost.output.bytes;
}

// The user first: as root, the first line says that root passes what the board's user
// may be refused.
TEST(SetupCheckTest, AsRootTheFirstLineSaysToRunAsTheBoardsUser) {
    const std::string rootLine =
        ": this check runs as root, and the board's user may be refused what root is allowed: "
        "run it as the board's user (runuser -u USER -- korvade --check ...)\n";
    struct Case {
        std::string userName;
        std::uint32_t uid = 0;
        std::string firstLine;
    };
    // The user number alone decides. Number 0 without a name still brings the warning, while the
    // name toor with 1001 does not, and neither does group 0, which all four rows have.
    const Case cases[] = {
        {"root", 0, "user: root (uid 0, gid 0)" + rootLine},
        {"", 0, "user: uid 0, gid 0" + rootLine},
        {"bbs", 1000, "user: bbs (uid 1000, gid 0)\n"},
        {"toor", 1001, "user: toor (uid 1001, gid 0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        CheckedBoard board;
        board.facts.user.name = c.userName;
        board.facts.user.uid = c.uid;
        board.facts.user.gid = 0;
        EXPECT_EQ(board.check(), 0);
        const std::string& report = board.output.bytes;
        // The + 1 keeps the newline, so the comparison also shows that nothing follows on the
        // first line.
        EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.firstLine);
    }
}

const std::string copiedSettingsNote =
    ": is this a copy of another node's settings, with line 4 still naming that node's "
    "directory?\n";

// Settings line 6 names one node and caller line 35 another, after the letter rule: the
// check notes it under the node, the run says nothing and converts as before.
TEST(SetupCheckTest, ANodeThatCallerLine35ContradictsIsNoted) {
    struct Case {
        std::string settingsNode;
        std::optional<std::string> callerNode;  // nothing: a caller file of 34 lines
        std::string note;                       // empty: none
    };
    // Letters stand for nodes from 10 up: A is 10, B is 11 and Z is 35, in either case. So B
    // against 10 is a contradiction, while A, or a small a, against 10 is not. Values outside 1 to
    // 35, such as 0, 36 or FALSE, name no node and cannot contradict anything.
    const std::vector<Case> cases = {
        {"2", "1",
         "  note: caller line 35 says node 1, settings line 6 is node 2" + copiedSettingsNote},
        {"1", "10",
         "  note: caller line 35 says node 10, settings line 6 is node 1" + copiedSettingsNote},
        {"B", "10",
         "  note: caller line 35 says node 10, settings line 6 is node B" + copiedSettingsNote},
        {"1", "1", ""},
        {"A", "10", ""},
        {"a", "10", ""},
        {"10", "a", ""},
        {"Z", "35", ""},
        // The node comes from caller line 35, which names no other.
        {"0", "1", ""},
        {"", "1", ""},
        // Caller line 35 names no node: missing, empty, or another layout's field.
        {"2", std::nullopt, ""},
        {"2", "", ""},
        {"2", "FALSE", ""},
        {"2", "36", ""},
        {"2", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("settings " + c.settingsNode + ", caller " + c.callerNode.value_or("none"));
        std::vector<std::string> callers = nodeOneCallerLines();
        if (c.callerNode) {
            callers.at(34) = *c.callerNode;
        } else {
            callers.resize(34);
        }
        CheckedBoard board;
        setSettings(board.files, settingsLines(c.settingsNode));
        board.files.addFile(callerPath, crlfLines(callers));
        // The status is not compared here; the test looks at the node line and what follows it,
        // which the report has printed by then.
        board.check();
        const std::string& report = board.output.bytes;
        const std::size_t node = report.find("node: ");
        ASSERT_NE(node, std::string::npos) << report;
        // Takes the text from the line right after the node line, so a note further down, about
        // some other step, is not mistaken for this one.
        const std::string afterNode = report.substr(report.find('\n', node) + 1);
        EXPECT_EQ(afterNode.starts_with("  note: "), !c.note.empty()) << report;
        if (!c.note.empty()) {
            EXPECT_TRUE(afterNode.starts_with(c.note)) << report;
        }

        RunBoard run;
        setSettings(run.files, settingsLines(c.settingsNode));
        run.files.addFile(callerPath, crlfLines(callers));
        run.run();
        EXPECT_EQ(run.streams.diagnostics().find("note"), std::string::npos);
        EXPECT_EQ(run.output.bytes.find("note"), std::string::npos);
    }
}

// A directory that its DOS name reached only as the 8.3 form of a long host name has
// another name to a DOS emulator: noted for the caller file's path and the door file's.
TEST(SetupCheckTest, ADirectoryFoundByItsShortNameOnlyIsNoted) {
    // The 8.3 form takes the first eight letters as the name and the next three as the extension:
    // wildcatboard gives WILDCATB.OAR and loses its d, and tradewars gives TRADEWAR.S. An emulator
    // keeps six letters and adds ~1, giving WILDCA~1 and TRADEW~1, so the two names do not meet.
    CheckedBoard board;
    auto settings = settingsLines();
    settings[3] = "C:\\WILDCATB.OAR\\";
    settings[4] = "C:\\DOORS\\TRADEWAR.S\\";
    setSettings(board.files, settings);
    board.files.addFile("C:\\WILDCATB.OAR\\CALLINFO.BBS", crlfLines(nodeOneCallerLines()));
    board.files.addDirectory("C:\\DOORS\\TRADEWAR.S");
    board.files.nameOnHost("C:\\WILDCATB.OAR", "wildcatboard");
    board.files.nameOnHost("C:\\DOORS\\TRADEWAR.S", "tradewars");
    // Letters in another case are the name itself, to korvade and to an emulator.
    board.files.nameOnHost("C:\\DOORS", "Doors");
    EXPECT_EQ(board.check(), 0);
    const std::string& report = board.output.bytes;
    EXPECT_NE(report.find("caller file: C:\\WILDCATB.OAR\\CALLINFO.BBS\n"
                          "  DOS path: C:\\WILDCATB.OAR\\CALLINFO.BBS\n"
                          "  host path: /srv/bbs/wildcatboard/CALLINFO.BBS\n"
                          "  note: /srv/bbs/wildcatboard answered only by its 8.3 form "
                          "WILDCATB.OAR: a DOS emulator gives that entry another name "
                          "(WILDCA~1), so a DOS board cannot reach it by the name korvade used; "
                          "fine for a native board\n"
                          "node: "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  DOS path: C:\\DOORS\\TRADEWAR.S\\DORINFO1.DEF\n"
                          "  host path: /srv/bbs/Doors/tradewars/dorinfo1.def\n"
                          "  note: /srv/bbs/Doors/tradewars answered only by its 8.3 form "
                          "TRADEWAR.S: a DOS emulator gives that entry another name (TRADEW~1), "
                          "so a DOS door cannot reach it by the name korvade used; fine for a "
                          "native door\n"
                          "  the user may make files in its directory\n"),
              std::string::npos)
        << report;
    // Each note holds one "~", in the emulator's name. Two in all means one note for each long
    // directory and none for Doors, which differs from its DOS name in letter case alone.
    EXPECT_EQ(std::count(report.begin(), report.end(), '~'), 2) << report;

    // A caller file missing from such a directory: the note comes before the failure.
    CheckedBoard missing;
    setSettings(missing.files, settings);
    // The directory is there but holds no caller file, so the path is resolved as far as the long
    // name before the open fails.
    missing.files.addDirectory("C:\\WILDCATB.OAR");
    missing.files.nameOnHost("C:\\WILDCATB.OAR", "wildcatboard");
    EXPECT_EQ(missing.check(), error::fileNotFound);
    EXPECT_NE(missing.output.bytes.find("  note: /srv/bbs/wildcatboard answered only by its 8.3 "
                                        "form WILDCATB.OAR: "),
              std::string::npos)
        << missing.output.bytes;
}

// The board writes the caller file just before each door: one written more than ten
// minutes before the check is noted with its age.
TEST(SetupCheckTest, AnOldCallerFileIsNotedWithItsAge) {
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    struct Case {
        seconds age;
        std::string words;  // empty: no note
    };
    // The limit itself is not yet old: ten minutes give no note, and one second more gives "10
    // minutes", with the seconds dropped. Hours and minutes are used up to 47 hours 59 minutes,
    // and days from 48 hours on; 24 * 400 + 1 hours come to 400 days 1 hour. A count of one takes
    // the singular.
    const std::vector<Case> cases = {
        {seconds(0), ""},
        {minutes(10), ""},
        {minutes(10) + seconds(1), "10 minutes"},
        {minutes(11), "11 minutes"},
        {minutes(61), "1 hour 1 minute"},
        {hours(2), "2 hours"},
        {hours(47) + minutes(59), "47 hours 59 minutes"},
        {hours(48), "2 days"},
        {hours(24 * 400 + 1), "400 days 1 hour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age.count());
        CheckedBoard board;
        board.files.setAge(callerPath, c.age);
        EXPECT_EQ(board.check(), 0);
        const std::string& report = board.output.bytes;
        // The lines before and after are part of the text, which fixes the note's place between
        // the caller file's host path and the node.
        const std::string note = "  host path: /srv/bbs/WC/CALLINFO.BBS\n  note: last written " +
                                 c.words +
                                 " ago: the board writes the caller file just before each door, "
                                 "so this one is an earlier caller's, or the board writes it "
                                 "elsewhere (settings line 4)\nnode: ";
        EXPECT_EQ(report.find(note) != std::string::npos, !c.words.empty()) << report;
        // With no words expected, the text above could be missing merely because it was worded
        // otherwise. Looking for "note:" alone makes sure that there is no note of any kind.
        EXPECT_EQ(report.find("note:") != std::string::npos, !c.words.empty()) << report;
    }
}

// A check warns of what a run warns of, on standard error as the run does.
TEST(SetupCheckTest, TheRunsWarningsComeFromACheckToo) {
    CheckedBoard board;
    auto settings = settingsLines();
    settings[0] = "\xEF\xBB\xBF" + settings[0];
    setSettings(board.files, settings);
    // The second word does not start a new argument. The whole tail is one name, from which DOS
    // makes C:\KORVADE.CFG, so the good settings file is found all the same.
    EXPECT_EQ(board.check(" korvade.cfg 2"), 0);
    const std::string& errors = board.streams.diagnostics();
    EXPECT_TRUE(
        errors.starts_with("korvade: warning: the command line holds several words, "
                           "\"KORVADE.CFG 2\", and korvade reads them as one "
                           "settings-file name, which DOS makes C:\\KORVADE.CFG: "))
        << errors;
    EXPECT_NE(errors.find("\nkorvade: warning: the settings file KORVADE.CFG 2 begins with a "
                          "UTF-8 byte-order mark (EF BB BF)"),
              std::string::npos)
        << errors;
    // Each warning is one line, so two line ends mean these two warnings and no cause line after
    // them.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2);
    EXPECT_NE(board.output.bytes.find("door line  1: \\xEF\\xBB\\xBFVarnelhollow BBS\n"),
              std::string::npos)
        << board.output.bytes;
    EXPECT_EQ(board.writingCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvade
