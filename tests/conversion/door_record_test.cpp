/*
 * Builds door records from a settings value and a few numbered caller entries, and compares lines
 * of the result. No files are involved: callersWith fills the entries, buildDoorRecord joins them
 * with the settings into twelve lines, and line(n) reads those lines counting from 1. Each test
 * supplies just the entries its door lines depend on, so a changed rule shows up in one place.
 */
#include "conversion/door_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textio/run_error.h"

namespace korvade {
namespace {

// Each pair is a caller line number, counted from 1, and its text. Entries not listed are left
// unset, which gives the same door lines as a caller file without them.
CallerEntries callersWith(std::initializer_list<std::pair<std::size_t, std::string>> entries) {
    CallerEntries callers;
    for (const auto& [k, text] : entries) callers.setEntry(k, text);
    return callers;
}

TEST(DoorRecordTest, PortAndSpeedLinesFollowThePortAndDataBitEntries) {
    struct Case {
        const char* name;
        std::string entry28;
        std::string entry29;
        std::string entry31;
        std::string entry27;
        std::string line4;
        std::string line5;
    };
    const std::vector<Case> cases = {
        {"local caller", "LOCAL", "1", "2400", "8", "COM0", "0 BAUD,N,8,1"},
        {"local with more text", "LOCALX", "2", "9600", "7", "COM0", "0 BAUD,N,8,1"},
        {"local is not folded", "local", "1", "2400", "8", "1", "2400 BAUD,N,8,1"},
        {"seven data bits", "", "2", "9600", "7", "2", "9600 BAUD,E,7,1"},
        {"eight followed by more", "", "2", "9600", "8N1", "2", "9600 BAUD,N,8,1"},
        {"nothing supplied", "", "", "", "", "", " BAUD,E,7,1"},
        {"shorter than LOCAL", "LOCA", "1", "1200", "8", "1", "1200 BAUD,N,8,1"},
        // The speed is the whole leading run of digits, so locked port rates reach
        // the door intact.
        {"five-digit speed", "", "2", "19200", "8 followed", "2", "19200 BAUD,N,8,1"},
        {"38400 with seven bits", "", "1", "38400", "7", "1", "38400 BAUD,E,7,1"},
        {"three-digit speed", "", "1", "300", "8", "1", "300 BAUD,N,8,1"},
        {"digits then text", "", "1", "2400 BPS", "8", "1", "2400 BAUD,N,8,1"},
        {"no leading digit", "", "1", "FAST", "8", "1", " BAUD,N,8,1"},
        {"blank before digits", "", "1", " 9600", "8", "1", " BAUD,N,8,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DoorRecord record = buildDoorRecord(
            Settings{},
            callersWith({{27, c.entry27}, {28, c.entry28}, {29, c.entry29}, {31, c.entry31}}));
        EXPECT_EQ(record.line(4), c.line4);
        EXPECT_EQ(record.line(5), c.line5);
    }
}

TEST(DoorRecordTest, OnlyTheFirstBlankSplitsTheCallersName) {
    struct Case {
        const char* name;
        std::string entry1;
        std::string line7;
        std::string line8;
    };
    const std::vector<Case> cases = {
        {"two words", "JOHN SMITH", "JOHN", "SMITH"},
        {"three words", "MARY ANN SMITH", "MARY", "ANN SMITH"},
        {"no blank", "CHER", "CHER", " "},
        {"empty", "", "", " "},
        {"blank at the end", "CHER ", "CHER ", " "},
        {"blank at the start", " CHER", "", "CHER"},
        {"two blanks in a row", "JOHN  SMITH", "JOHN", " SMITH"},
        {"a single blank", " ", " ", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DoorRecord record = buildDoorRecord(Settings{}, callersWith({{1, c.entry1}}));
        EXPECT_EQ(record.line(7), c.line7);
        EXPECT_EQ(record.line(8), c.line8);
    }
}

TEST(DoorRecordTest, ColourFlagNeedsColorAtTheStart) {
    struct Case {
        std::string entry6;
        std::string line10;
    };
    const std::vector<Case> cases = {
        {"COLOR", "1"}, {"COLORS", "1"}, {"color", "0"}, {"COLO", "0"}, {"MONO", "0"}, {"", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry6);
        EXPECT_EQ(buildDoorRecord(Settings{}, callersWith({{6, c.entry6}})).line(10), c.line10);
    }
}

TEST(DoorRecordTest, EmptyCallerFileStillGivesTwelveLines) {
    const Settings settings{"Varnelhollow BBS", "Edda", "Marsh", "C:\\WC\\", "C:\\DOORS\\", "1"};
    const DoorRecord record = buildDoorRecord(settings, CallerEntries{});
    const std::vector<std::string> expected = {
        "Varnelhollow BBS", "Edda", "Marsh", "", " BAUD,E,7,1", "0", "", " ", "", "0", "", ""};
    // An assertion that stops the test, so that the loop does not ask a record of the wrong size
    // for lines it lacks.
    ASSERT_EQ(record.lines.size(), expected.size());
    for (std::size_t n = 1; n <= expected.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(record.line(n), expected[n - 1]);
    }
}

TEST(DoorRecordTest, EntriesAndSettingsPassUnchanged) {
    const Settings settings{" Board, with comma ", "Ed\tda", "\"Marsh\"", "", "", ""};
    const CallerEntries callers = callersWith({{3, " Pellston, MI "}, {4, "555-0144"}, {5, "x,y"}});
    const DoorRecord record = buildDoorRecord(settings, callers);
    EXPECT_EQ(record.line(1), settings.bbsName);
    EXPECT_EQ(record.line(2), settings.sysopFirstName);
    EXPECT_EQ(record.line(3), settings.sysopLastName);
    EXPECT_EQ(record.line(6), "0");
    EXPECT_EQ(record.line(9), " Pellston, MI ");
    EXPECT_EQ(record.line(11), "555-0144");
    EXPECT_EQ(record.line(12), "x,y");
}

TEST(DoorRecordTest, SpeedRunNearTheLongestTextFailsAsATextTooLong) {
    // The digits alone fit, five bytes under the limit. The 11 bytes of " BAUD,E,7,1" take the
    // joined line to maxTextBytes + 6, so it is the joining that fails.
    const CallerEntries callers = callersWith({{31, std::string(maxTextBytes - 5, '9')}});
    // Caught by hand because the number in the RunError matters, not just its type.
    try {
        buildDoorRecord(Settings{}, callers);
        FAIL() << "no failure";
    } catch (const RunError& failure) {
        EXPECT_EQ(failure.number(), error::illegalFunctionCall);
    }
}

}  // namespace
}  // namespace korvade
