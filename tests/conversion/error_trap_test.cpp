/*
 * Pins down, byte for byte, what a run shows when it fails or ends. Three text makers, errorLine,
 * messageText and causeLine, are checked from tables first; then the trap itself runs over
 * in-memory doubles. A trap test builds a ConsoleWriter and FileChannels, hands them to an
 * ErrorTrap, may arm it and give it warnings, and ends with takeFailure or endRun. The outcome is
 * read from separate records: bytes shown, lines on standard error and key waits. A trap's answer
 * depends on what it met before, so each table case gets a trap and an output record of its own.
 */
#include "conversion/error_trap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_file_services.h"
#include "support/memory_host.h"

namespace korvade {
namespace {

using testing::MemoryDevicePorts;
using testing::MemoryFileServices;
using testing::MemoryScreen;
using testing::MemoryStandardStreams;
using testing::RecordedOutput;

// Spells out the expected report apart from the code under test, with both blanks before "at
// address". In this file the position begins with 0001 for RunStep::clearScreen and 0002 for
// RunStep::signOn; its second half is 0000 when nothing came before the failure, and 0001 after a
// trapped failure or the normal end.
std::string fatalReport(std::string_view message, std::string_view position) {
    return "\r\n" + std::string(message) +
           " in line No line number in module KORVADE  at address " + std::string(position) +
           "\r\n";
}

TEST(ErrorLineTest, NumberIsRightAlignedInThreePlaces) {
    struct Case {
        ErrorNumber number;
        std::string fileName;
        std::string line;
    };
    // The name goes in exactly as given, followed by one blank of the line's own. An empty name
    // therefore leaves two blanks at the end, and "my.cfg  " leaves three.
    const std::vector<Case> cases = {
        {5, "KORVADE.CFG", "ERROR   5 occurred on file KORVADE.CFG "},
        {53, "KORVADE.CFG", "ERROR  53 occurred on file KORVADE.CFG "},
        {255, "KORVADE.CFG", "ERROR 255 occurred on file KORVADE.CFG "},
        {64, "", "ERROR  64 occurred on file  "},
        {76, "my.cfg  ", "ERROR  76 occurred on file my.cfg   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Text line = errorLine(c.number, c.fileName);
        EXPECT_EQ(line, c.line);
        // 28 is everything but the name: "ERROR " is 6 bytes, the number 3, " occurred on file "
        // 18 and the closing blank 1.
        EXPECT_EQ(line.size(), c.fileName.size() + 28);
    }
}

TEST(MessageTextTest, NumbersWithoutATextAreUnprintable) {
    EXPECT_EQ(messageText(5), "Illegal function call");
    EXPECT_EQ(messageText(62), "Input past end of file");
    EXPECT_EQ(messageText(75), "Path/File access error");
    EXPECT_EQ(messageText(76), "Path not found");
    // The three numbers without a text lie above the list (255), below its first number (1) and in
    // a gap between two defined ones (56, between 55 and 57), so a lookup that took the nearest
    // definition would fail here.
    EXPECT_EQ(messageText(255), "Unprintable error");
    EXPECT_EQ(messageText(1), "Unprintable error");
    EXPECT_EQ(messageText(56), "Unprintable error");
}

// The whole message table, number by number, as the fatal report prints it.
TEST(MessageTextTest, EveryRaisedNumberHasItsText) {
    struct Case {
        ErrorNumber number;
        const char* text;
    };
    // The texts are written out again instead of being taken from error::all, so that a changed
    // text fails here. The loop walks this table only: a new definition in run_error.h needs its
    // own row to be checked.
    const Case cases[] = {
        {5, "Illegal function call"},
        {7, "Out of memory"},
        {14, "Out of string space"},
        {24, "Device timeout"},
        {25, "Device fault"},
        {27, "Out of paper"},
        {52, "Bad file name or number"},
        {53, "File not found"},
        {54, "Bad file mode"},
        {55, "File already open"},
        {57, "Device I/O error"},
        {61, "Disk full"},
        {62, "Input past end of file"},
        {64, "Bad file name"},
        {67, "Too many files"},
        {68, "Device unavailable"},
        {70, "Permission denied"},
        {71, "Disk not ready"},
        {72, "Disk-media error"},
        {75, "Path/File access error"},
        {76, "Path not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(messageText(c.number), c.text);
    }
}

// The trap on its own, over in-memory host doubles with nothing open.
class ErrorTrapTest : public ::testing::Test {
  protected:
    // Must stay above screen and streams, which are built from it, because members are initialised
    // in the order of their declaration. Sharing one record puts the error line and the fatal
    // report into a single byte sequence, so their order can be compared too.
    RecordedOutput output;
    MemoryScreen screen{output};
    MemoryStandardStreams streams{output};
    MemoryFileServices files;
    MemoryDevicePorts ports;
    // Stays empty: it serves the tests whose expected output names no file.
    Text currentFileName;
};

// Each state of the trap by what a failure in it shows. Once the trap has taken a failure,
// or the run has begun to end, it reports (the error line is written or being written):
// a failure then is not trapped, and the fatal report follows.
TEST_F(ErrorTrapTest, StateTableDecidesBetweenErrorLineAndFatalReport) {
    // What the trap goes through before the failure under test: nothing, another failure that it
    // trapped, or the normal end of the run.
    enum class Before : std::uint8_t { nothing, trappedFailure, normalEnd };
    struct Case {
        const char* name;
        bool arm;
        bool bothConsole;
        Before before;
        std::string output;
        int keyWaits;
    };
    const std::string trapped = "ERROR  53 occurred on file KORVADE.CFG \r\n";
    const std::string prompt = "\r\nHit any key to return to system\r\n";
    // A key is awaited only where a fatal report is written and both ends are the console. The
    // second row shows that the console alone is not enough: a trapped failure gives its error
    // line and no prompt.
    const std::vector<Case> cases = {
        {"armed: error line only", true, false, Before::nothing, trapped, 0},
        {"armed at a console: still no prompt", true, true, Before::nothing, trapped, 0},
        {"not armed: fatal report", false, false, Before::nothing,
         fatalReport("File not found", "0002:0000"), 0},
        {"not armed at a console: fatal report and prompt", false, true, Before::nothing,
         fatalReport("File not found", "0002:0000") + prompt, 1},
        {"reporting after a trapped failure: fatal report", true, false, Before::trappedFailure,
         trapped + fatalReport("File not found", "0002:0001"), 0},
        {"reporting after a trapped failure, at a console: fatal report and prompt", true, true,
         Before::trappedFailure, trapped + fatalReport("File not found", "0002:0001") + prompt, 1},
        {"reporting after the normal end: fatal report", true, false, Before::normalEnd,
         fatalReport("File not found", "0002:0001"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, or the bytes of earlier cases would stay in the
        // comparison. The fixture's files and ports can be shared because no case opens a channel.
        RecordedOutput out;
        MemoryScreen caseScreen(out);
        MemoryStandardStreams caseStreams(out, c.bothConsole);
        ConsoleWriter console(caseScreen);
        FileChannels channels(files, ports, console);
        const Text name = "KORVADE.CFG";
        ErrorTrap trap(console, channels, caseStreams, name);
        if (c.arm) trap.armErrorTrap();
        // This earlier call writes its error line to the same record, which is why the expected
        // output of these rows begins with the trapped line and goes on with the report.
        if (c.before == Before::trappedFailure) {
            trap.takeFailure(RunError(error::fileNotFound), RunStep::signOn);
        } else if (c.before == Before::normalEnd) {
            trap.endRun(RunStep::signOn);
        }
        // The number comes back whether the failure was trapped or reported, so the return value
        // cannot tell the two apart; only the output and the key waits below do.
        EXPECT_EQ(trap.takeFailure(RunError(error::fileNotFound), RunStep::signOn),
                  error::fileNotFound);
        EXPECT_EQ(out.bytes, c.output);
        EXPECT_EQ(caseStreams.awaitKeyCount(), c.keyWaits);
    }
}

TEST_F(ErrorTrapTest, NormalEndWritesNothingAndGivesZero) {
    ConsoleWriter console(screen);
    FileChannels channels(files, ports, console);
    // With both ends at the console a fatal report would ask for a key, so the zero count below
    // shows that a normal end does not prompt even there.
    streams.setBothConsole(true);
    ErrorTrap trap(console, channels, streams, currentFileName);
    trap.armErrorTrap();
    EXPECT_EQ(trap.endRun(RunStep::endRun), 0);
    EXPECT_EQ(output.bytes, "");
    EXPECT_EQ(streams.diagnostics(), "");
    EXPECT_EQ(streams.awaitKeyCount(), 0);
}

TEST(CauseLineTest, NamesTheNumberTheFileAndTheCause) {
    // Unlike errorLine, the number is not padded to three places: 5 gives "error 5", not "error
    // 5".
    EXPECT_EQ(causeLine(76, "C:\\DOORS\\DORINFO1.DEF", "drive C: is not mapped"),
              "korvade: error 76 on C:\\DOORS\\DORINFO1.DEF: drive C: is not mapped");
    EXPECT_EQ(causeLine(5, "KORVADE.CFG", "line 2"), "korvade: error 5 on KORVADE.CFG: line 2");
    // A failure without a cause of its own says at least what its number means.
    EXPECT_EQ(causeLine(255, "", ""), "korvade: error 255 on : Unprintable error");
}

// Standard error gets the warnings and, after a failure, the cause line of the first
// failure, at the very end of the run: after the key prompt, each made safe for a
// terminal.
TEST_F(ErrorTrapTest, WarningsAndTheFirstCauseComeLastOnStandardError) {
    // The first three endings arm the trap and the last does not. trappedThenClosing adds a second
    // failure, met while the trap closes a channel that is still open.
    enum class Ending : std::uint8_t { normal, trapped, trappedThenClosing, fatal };
    struct Case {
        const char* name;
        Ending ending;
        bool bothConsole;
        std::vector<std::string> warnings;
        std::string diagnostics;
        std::vector<std::string> events;
    };
    const std::vector<std::string> twoWarnings = {"korvade: warning: KORVADE_DIRVE_D is not",
                                                  "korvade: warning: KORVADE_DRIVE_E=\x1B: x"};
    // The second warning holds the single byte 1B, which must come out as the four characters
    // \x1B. Each warning also gains a line end, which the strings passed in do not have.
    const std::string warned =
        "korvade: warning: KORVADE_DIRVE_D is not\n"
        "korvade: warning: KORVADE_DRIVE_E=\\x1B: x\n";
    // Both parts that vary are made safe, the file name (byte 1B) as well as the cause (byte C9).
    const std::string cause = "korvade: error 53 on A\\x1B.CFG: no entry \\xC9 answers\n";
    const std::vector<Case> cases = {
        {"good run without warnings: nothing", Ending::normal, true, {}, "", {}},
        {"good run: the warnings",
         Ending::normal,
         false,
         twoWarnings,
         warned,
         {"diagnostic", "diagnostic"}},
        {"trapped failure: its cause", Ending::trapped, false, {}, cause, {"diagnostic"}},
        {"trapped failure with warnings: the warnings first",
         Ending::trapped,
         false,
         twoWarnings,
         warned + cause,
         {"diagnostic", "diagnostic", "diagnostic"}},
        {"a failure while closing keeps the first cause",
         Ending::trappedThenClosing,
         true,
         {},
         cause,
         {"key", "diagnostic"}},
        {"fatal report at a console: after the key",
         Ending::fatal,
         true,
         {},
         cause,
         {"key", "diagnostic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedOutput out;
        MemoryScreen caseScreen(out);
        MemoryStandardStreams caseStreams(out, c.bothConsole);
        MemoryFileServices caseFiles;
        caseFiles.addFile("C:\\HELD.TXT", "");
        ConsoleWriter console(caseScreen);
        FileChannels channels(caseFiles, ports, console);
        // The dot also ends the hex escape. In C++ such an escape takes every hex digit that
        // follows, so a C or an F straight after 1B would be read as part of it.
        const Text name = "A\x1B.CFG";
        ErrorTrap trap(console, channels, caseStreams, name, c.warnings);
        if (c.ending != Ending::fatal) trap.armErrorTrap();
        // An open channel gives the trap something to close, and the failure is injected after the
        // open so that it strikes at the close. The close then fails with 5 after the error line,
        // which brings the fatal report and its key wait, while standard error still shows only
        // the first cause.
        if (c.ending == Ending::trappedThenClosing) {
            channels.openChannel("C:\\HELD.TXT", 1, FileChannels::recordLengthNone,
                                 ChannelMode::read);
            caseFiles.inject(testing::failureOf(testing::DosCall::close, host::DosReply::failure(5))
                                 .because("the close's own cause"));
        }
        const RunError failure(error::fileNotFound, "no entry \xC9 answers");
        const int status = c.ending == Ending::normal
                               ? trap.endRun(RunStep::endRun)
                               : trap.takeFailure(RunError(failure), RunStep::readSettings);
        // The closing failure carries number 5, yet the run still ends with 53, the number of the
        // first failure.
        EXPECT_EQ(status, c.ending == Ending::normal ? 0 : 53);
        EXPECT_EQ(caseStreams.diagnostics(), c.diagnostics);
        // Events give the order that separate records cannot show: the key wait comes before the
        // first diagnostic, so the lines on standard error are not written until the key has been
        // pressed.
        EXPECT_EQ(caseStreams.events(), c.events);
        // Nothing of it reaches standard output.
        EXPECT_EQ(out.bytes.find("korvade:"), std::string::npos);
    }
}

// The warnings of the run come after the host's, in the order met, then what the file
// services noticed, then the cause: each made safe, on success too.
TEST_F(ErrorTrapTest, RunWarningsAndHostNoticesFollowTheHostsWarnings) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a failing run" : "a good run");
        RecordedOutput out;
        MemoryScreen caseScreen(out);
        MemoryStandardStreams caseStreams(out);
        MemoryFileServices caseFiles;
        caseFiles.addFile("C:\\DORINFO1.DEF", "old");
        ConsoleWriter console(caseScreen);
        FileChannels channels(caseFiles, ports, console);
        // The file services notice a door file under a name a create would not give it.
        channels.openChannel("C:\\DORINFO1.DEF", 1, FileChannels::recordLengthNone,
                             ChannelMode::write);
        // An assertion that stops the test, because notices()[0] is read below and must exist.
        ASSERT_EQ(caseFiles.notices().size(), 1u);
        const std::vector<std::string> hostWarnings = {"korvade: warning: from the host"};
        const Text name = "KORVADE.CFG";
        ErrorTrap trap(console, channels, caseStreams, name, hostWarnings);
        trap.armErrorTrap();
        trap.warn("korvade: warning: first of the run \x1B");
        trap.warn("korvade: warning: second of the run");
        const int status = failing ? trap.takeFailure(RunError(error::diskFull, "the cause"),
                                                      RunStep::writeDoorRecord)
                                   : trap.endRun(RunStep::endRun);
        EXPECT_EQ(status, failing ? 61 : 0);
        EXPECT_EQ(caseStreams.diagnostics(),
                  "korvade: warning: from the host\n"
                  "korvade: warning: first of the run \\x1B\n"
                  "korvade: warning: second of the run\n" +
                      caseFiles.notices()[0] + "\n" +
                      (failing ? "korvade: error 61 on KORVADE.CFG: the cause\n" : ""));
        EXPECT_EQ(out.bytes.find("warning"), std::string::npos);
    }
}

// Every line on standard error fits one record of the board's log, which logger cuts at
// 1024 bytes: a warning of the host's, one of the run's and the cause line, each longer
// than that, are cut to 1000 bytes with "..." at their end.
TEST_F(ErrorTrapTest, EveryLineOnStandardErrorFitsARecordOfTheBoardsLog) {
    RecordedOutput out;
    MemoryScreen caseScreen(out);
    MemoryStandardStreams caseStreams(out);
    MemoryFileServices caseFiles;
    ConsoleWriter console(caseScreen);
    FileChannels channels(caseFiles, ports, console);
    // 3,006 bytes: 5 for "/srv/", 1500 d, the byte 1B and 1500 e. A line is cut to 997 bytes and
    // "...", so with a head of 34 bytes before the path, as in the host's warning, 958 of the d
    // are kept and the cut falls well before the 1B.
    const std::string longPath = "/srv/" + std::string(1500, 'd') + "\x1B" + std::string(1500, 'e');
    const std::vector<std::string> hostWarnings = {"korvade: warning: KORVADE_DRIVE_D=" + longPath +
                                                   ": no such directory"};
    const Text name = "KORVADE.CFG";
    ErrorTrap trap(console, channels, caseStreams, name, hostWarnings);
    trap.armErrorTrap();
    trap.warn("korvade: warning: the run's " + longPath);
    EXPECT_EQ(trap.takeFailure(RunError(error::fileNotFound,
                                        "no entry in " + longPath + " answers to CALLINFO.BBS"),
                               RunStep::loadCallerEntries),
              error::fileNotFound);
    const std::string diagnostics = caseStreams.diagnostics();
    const std::string heads[] = {"korvade: warning: KORVADE_DRIVE_D=/srv/ddd",
                                 "korvade: warning: the run's /srv/ddd",
                                 "korvade: error 53 on KORVADE.CFG: no entry in /srv/ddd"};
    std::size_t start = 0;
    for (const std::string& head : heads) {
        SCOPED_TRACE(head);
        const std::size_t end = diagnostics.find('\n', start);
        // Must stop the test: with end at npos, end + 1 wraps to 0 and the next search would begin
        // at the first line again.
        ASSERT_NE(end, std::string::npos);
        const std::string line = diagnostics.substr(start, end - start);
        EXPECT_EQ(line.size(), 1000u);
        EXPECT_TRUE(line.starts_with(head)) << line;
        EXPECT_TRUE(line.ends_with("ddd...")) << line;
        start = end + 1;
    }
    // Nothing follows the third line end, so there are exactly three lines, in the order of heads.
    EXPECT_EQ(start, diagnostics.size());
}

TEST_F(ErrorTrapTest, FatalReportNamesUnknownNumbersUnprintable) {
    ConsoleWriter console(screen);
    FileChannels channels(files, ports, console);
    streams.setBothConsole(true);
    ErrorTrap trap(console, channels, streams, currentFileName);
    // The trap is not armed, so this first failure goes straight to the fatal report. 255 has no
    // definition, yet it is returned unchanged.
    EXPECT_EQ(trap.takeFailure(RunError(255), RunStep::clearScreen), 255);
    // The report keeps its number to the end, which asks for the key.
    EXPECT_EQ(streams.written(), fatalReport("Unprintable error", "0001:0000") +
                                     "\r\nHit any key to return to system\r\n");
    EXPECT_EQ(streams.awaitKeyCount(), 1);
}

TEST_F(ErrorTrapTest, ErrorLineLongerThanTheScreenWrapsAtColumn80) {
    screen.setOutputIsConsole(true);
    ConsoleWriter console(screen);
    FileChannels channels(files, ports, console);
    console.clearScreen();
    // Parentheses matter: with braces this would be a text of two characters, the byte 60 and N,
    // instead of 60 times N.
    const Text name(60, 'N');
    ErrorTrap trap(console, channels, streams, name);
    trap.armErrorTrap();
    EXPECT_EQ(trap.takeFailure(RunError(error::pathNotFound), RunStep::readSettings),
              error::pathNotFound);
    const std::string line = errorLine(error::pathNotFound, name);
    ASSERT_EQ(line.size(), 88u);
    EXPECT_EQ(screen.row(1), line.substr(0, 80));
    // The 88 bytes are 60 of the name and 28 around it. Row 1 takes the 27 bytes before the name
    // and 53 N; row 2 takes the other 7 N and the closing blank, and 72 blanks fill it up to 80.
    EXPECT_EQ(screen.row(2), line.substr(80) + std::string(72, ' '));
    EXPECT_EQ(screen.row(3), std::string(80, ' '));
    EXPECT_EQ(screen.redirected(), "");
}

}  // namespace
}  // namespace korvade
