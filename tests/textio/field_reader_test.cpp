#include "textio/field_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failing_allocation.h"
#include "support/error_of.h"
#include "support/memory_file_services.h"
#include "support/memory_host.h"
#include "textio/file_channels.h"
#include "textio/run_error.h"

namespace korvade {
namespace {

using testing::DosCall;
using testing::errorOf;

const std::string callerPath = "C:\\BOARD\\CALLINFO.BBS";

std::string bytes(const char* text, std::size_t count) {
    return std::string(text, count);
}

class FieldReaderTest : public ::testing::Test {
  protected:
    FieldReaderTest() { files.addDirectory("C:\\BOARD"); }

    void openCallerFile(std::string content) {
        files.addFile(callerPath, std::move(content));
        channels.openChannel(callerPath, 1, FileChannels::recordLengthNone, ChannelMode::read);
    }

    // The caller-file loop: the end test before every read.
    std::vector<Text> readWhileNotAtEnd() { return readWhileNotAtEnd(reader); }
    std::vector<Text> readWhileNotAtEnd(FieldReader& fieldReader) {
        std::vector<Text> fields;
        while (!channels.atEnd(1)) fields.push_back(fieldReader.readField(1));
        return fields;
    }

    testing::MemoryFileServices files;
    testing::MemoryDevicePorts ports;
    testing::MemoryScreen screen;
    ConsoleWriter console{screen};
    FileChannels channels{files, ports, console};
    FieldReader reader{channels};
};

// 512 bytes without a CR, the first block of an LF file: "A" and 509 bytes, each ended
// by an LF.
const std::string lfFirstBlock = "A\n" + std::string(509, 'p') + "\n";

struct FieldCase {
    const char* label;
    std::string content;
    std::vector<Text> fields;
};

const FieldCase fieldCases[] = {
    {"two lines ended by CR LF", "ABC\r\nDEF\r\n", {"ABC", "DEF"}},
    {"blanks, commas and quotes stay", "  Jo, \"Al\"  \r\n", {"  Jo, \"Al\"  "}},
    {"empty first line", "\r\nX\r\n", {"", "X"}},
    {"CR alone ends a line", "A\rB\r", {"A", "B"}},
    {"CR then CR LF", "A\r\r\nB", {"A", "", "B"}},
    // A first line end of CR: an LF is data, and so is a CR right after it.
    {"CR LF file: a bare LF is data", "A\r\nB\nC\r\n", {"A", "B\nC"}},
    {"CR LF file: LF CR is data", "X\r\nA\n\rB\r\n", {"X", "A\n\rB"}},
    {"CR LF file: LF LF CR is data", "X\r\nA\n\n\rB\r\n", {"X", "A\n\n\rB"}},
    {"CR LF file: LF CR LF is data", "X\r\nA\n\r\nB\r\n", {"X", "A\n\r\nB"}},
    {"CR LF file: a byte after the LF ends its state", "X\r\nA\nB\rC\r", {"X", "A\nB", "C"}},
    {"CR LF file: a dropped NUL after the LF ends its state",
     bytes("X\r\nA\n\0\rB\r", 9),
     {"X", "A\n", "B"}},
    {"CR LF file: a line that starts with LF CR", "X\r\n\n\rA\r\n", {"X", "\n\rA"}},
    {"CR alone first: a later LF is data", "A\rB\nC\r", {"A", "B\nC"}},
    {"CR LF file with LF lines among its lines (WWIV)",
     "A\r\nB\nC\nD\r\nE\r\n",
     {"A", "B\nC\nD", "E"}},
    {"every line end in a CR LF file", "A\r\nB\nC\rD\n\nE", {"A", "B\nC", "D\n\nE"}},
    // A CR anywhere in the first block makes a DOS file, whatever line end comes first.
    {"DOS file whose first line ends with an LF: the LF is data", "A\nB\r\n", {"A\nB"}},
    {"DOS file: a first LF CR is data", "A\n\rB\r\n", {"A\n\rB"}},
    {"DOS file: a first LF CR LF is data", "A\n\r\nB", {"A\n\r\nB"}},
    {"DOS file: a first LF LF CR is data", "A\n\n\rB\r\n", {"A\n\n\rB"}},
    {"DOS file: a NUL between a first LF and a CR ends the LF's state",
     bytes("A\n\0\rB\r", 6),
     {"A\n", "B"}},
    {"DOS file: every line end, an LF first", "A\nB\r\nC\rD\n\nE", {"A\nB", "C", "D\n\nE"}},
    {"DOS file: a NUL before the first LF", bytes("A\0\nB\rC", 7), {"A\nB", "C"}},
    {"DOS file: a name with a caller's Ctrl-Js before the board's CR LF",
     "MARGOT FENWICK\nX\nCITY\n255\n9999\r\nB\r\n",
     {"MARGOT FENWICK\nX\nCITY\n255\n9999", "B"}},
    {"DOS file: the only CR is the block's last byte",
     std::string(511, 'a') + "\rB\nC\r\n",
     {std::string(511, 'a'), "B\nC"}},
    // No CR in the first block: an LF file, where CR LF, CR and LF each end a line.
    {"LF alone ends a line", "A\nB", {"A", "B"}},
    {"LF file: every line end after the first block",
     lfFirstBlock + "B\rC\r\nD\nE",
     {"A", std::string(509, 'p'), "B", "C", "D", "E"}},
    {"LF file: LF CR is two line ends",
     lfFirstBlock + "B\n\rC\r\n",
     {"A", std::string(509, 'p'), "B", "", "C"}},
    {"LF file: LF CR LF is two line ends",
     lfFirstBlock + "B\n\r\nC",
     {"A", std::string(509, 'p'), "B", "", "C"}},
    {"LF file: LF LF CR is three line ends",
     lfFirstBlock + "B\n\n\rC\r\n",
     {"A", std::string(509, 'p'), "B", "", "", "C"}},
    {"LF file: a NUL between LF and CR is dropped",
     lfFirstBlock + bytes("B\n\0\rC\r", 6),
     {"A", std::string(509, 'p'), "B", "", "C"}},
    {"a file of one line without a line end", "ABC", {"ABC"}},
    {"NUL is dropped", bytes("A\0B\r\n", 5), {"AB"}},
    {"TAB is data", "A\tB\r\n", {"A\tB"}},
    {"300 bytes", std::string(300, 'x') + "\r\n", {std::string(300, 'x')}},
    {"255 bytes", std::string(255, 'y') + "\r\n", {std::string(255, 'y')}},
    {"256 bytes", std::string(255, 'y') + "z\r\n", {std::string(255, 'y') + "z"}},
    {"510 and 511 bytes",
     std::string(510, 'p') + "\r\n" + std::string(511, 'q') + "\r\n",
     {std::string(510, 'p'), std::string(511, 'q')}},
    {"Ctrl-Z after a line",
     "A\r\n\x1a"
     "B\r\n",
     {"A"}},
    {"no line end at the end", "A\r\nB", {"A", "B"}},
    {"empty last line", "A\r\n\r\n", {"A", ""}},
    {"no bytes at all", "", {}},
    {"LF-only line ends", "A\nB\nC\n", {"A", "B", "C"}},
    {"LF left after the last line of a CR LF file", "A\r\n\n", {"A", "\n"}},
    {"LF left after the last line of an LF file", "A\n\n", {"A", ""}},
    {"NUL left after the last line", bytes("A\r\n\0", 4), {"A", ""}},
    {"Ctrl-Z after a CR", "A\r\x1a", {"A"}},
    {"Ctrl-Z inside a line",
     "AB\x1a"
     "CD\r\n",
     {"AB"}},
    {"Ctrl-Z first",
     "\x1a"
     "A\r\n",
     {}},
    {"line end across a block boundary",
     std::string(511, 'a') + "\r\nB\r\n",
     {std::string(511, 'a'), "B"}},
    {"CR at the end of a block, data after it",
     std::string(511, 'a') + "\rB\r\n",
     {std::string(511, 'a'), "B"}},
    {"LF at the end of a block", std::string(511, 'a') + "\nB\n", {std::string(511, 'a'), "B"}},
    {"LF file: LF CR across a block boundary",
     std::string(511, 'a') + "\n\rB\r\n",
     {std::string(511, 'a'), "", "B"}},
    {"CR LF file: LF CR across a block boundary is data",
     "X\r\n" + std::string(508, 'a') + "\n\rB\r\n",
     {"X", std::string(508, 'a') + "\n\rB"}},
    {"LF file: the first line end, a CR LF, in the second block",
     std::string(600, 'a') + "\r\nB\nC\r\n",
     {std::string(600, 'a'), "B", "C"}},
    {"fields across several blocks",
     std::string(700, 'c') + "\r\n" + std::string(400, 'd') + "\r\n" + std::string(900, 'e'),
     {std::string(700, 'c'), std::string(400, 'd'), std::string(900, 'e')}},
};

// Each file through the reader that takes whole lines at once and through the byte loop
// alone, which must agree.
TEST_F(FieldReaderTest, FieldsOfAFile) {
    FieldReader byteLoop{channels, WholeLines::byTheByteLoop};
    for (FieldReader* fieldReader : {&reader, &byteLoop}) {
        SCOPED_TRACE(fieldReader == &reader ? "whole lines at once" : "the byte loop alone");
        for (const FieldCase& c : fieldCases) {
            SCOPED_TRACE(c.label);
            files.addFile(callerPath, c.content);

            channels.openChannel(callerPath, 1, FileChannels::recordLengthNone, ChannelMode::read);
            EXPECT_EQ(readWhileNotAtEnd(*fieldReader), c.fields);
            EXPECT_TRUE(channels.atEnd(1));
            EXPECT_EQ(errorOf([&] { fieldReader->readField(1); }), 62);
            EXPECT_TRUE(channels.atEnd(1));
            channels.closeAll();

            // Without the end test in between, the same fields come, then 62.
            channels.openChannel(callerPath, 1, FileChannels::recordLengthNone, ChannelMode::read);
            std::vector<Text> fields;
            for (std::size_t i = 0; i < c.fields.size(); ++i) {
                fields.push_back(fieldReader->readField(1));
            }
            EXPECT_EQ(fields, c.fields);
            EXPECT_EQ(errorOf([&] { fieldReader->readField(1); }), 62);
            channels.closeAll();
        }
    }
}

// The board's line ends choose a file's rule, never a caller's typed byte: a CR anywhere
// in the first block, the first read before any Ctrl-Z, makes a DOS file, and a first
// block without one an LF file, however the first line ends. The block is the channel's,
// so a record length of 16 makes a CR at byte 17 count for nothing.
TEST_F(FieldReaderTest, TheFirstBlockChoosesTheLineRule) {
    struct RuleCase {
        const char* label;
        std::string content;
        int recordLength;
        LineRule rule;
        std::vector<Text> fields;
    };
    constexpr int block512 = FileChannels::recordLengthNone;
    const std::string sixteen = "A\n" + std::string(14, 'b');
    const RuleCase cases[] = {
        {"a first line ended by CR LF", "A\r\nB\nC\r\n", block512, LineRule::crEnds, {"A", "B\nC"}},
        {"LF-ended lines, then a CR LF", "A\nB\nC\r\n", block512, LineRule::crEnds, {"A\nB\nC"}},
        {"no CR at all", "A\nB\n", block512, LineRule::anyEnds, {"A", "B"}},
        {"a CR as byte 512",
         std::string(511, 'a') + "\rB\nC",
         block512,
         LineRule::crEnds,
         {std::string(511, 'a'), "B\nC"}},
        {"the first CR as byte 513",
         std::string(512, 'a') + "\rB\nC",
         block512,
         LineRule::anyEnds,
         {std::string(512, 'a'), "B", "C"}},
        {"a CR after a Ctrl-Z of the first block",
         "A\nB\n\x1a\r\n",
         block512,
         LineRule::anyEnds,
         {"A", "B"}},
        {"a CR as byte 17 with blocks of 16",
         sixteen + "\r\nC\nD\r\n",
         16,
         LineRule::anyEnds,
         {"A", std::string(14, 'b'), "C", "D"}},
        {"a CR as byte 17 with blocks of 512",
         sixteen + "\r\nC\nD\r\n",
         block512,
         LineRule::crEnds,
         {sixteen, "C\nD"}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.label);
        files.addFile(callerPath, c.content);
        channels.openChannel(callerPath, 1, c.recordLength, ChannelMode::read);
        EXPECT_EQ(readWhileNotAtEnd(), c.fields);
        EXPECT_EQ(channels.recordOf(1)->lineRule, c.rule);
        channels.closeAll();
    }
}

// What the run needs to say where a caller file ended: the bytes of the file that the last
// field took (NULs and kept LFs counted, its line end not), whether it ended at a line
// end, and whether a Ctrl-Z ended the data.
TEST_F(FieldReaderTest, WhereTheDataEnded) {
    struct EndCase {
        const char* label;
        std::string content;
        std::size_t lastFieldBytes;
        bool lineEnd;
        bool ctrlZ;
    };
    const EndCase cases[] = {
        {"the file's end after a line end", "AB\r\nCDE\r\n", 3, true, false},
        {"the file's end inside a line", "AB\r\nCDE", 3, false, false},
        {"a Ctrl-Z inside a line, NULs and an LF before it",
         bytes("AB\r\nC\0\nD\x1a"
               "EF\r\n",
               12),
         4, false, true},
        {"a Ctrl-Z after a line end", "AB\r\nCDE\r\n\x1a", 3, true, true},
        {"a Ctrl-Z after a CR alone", "AB\rCDE\r\x1a", 3, true, true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.label);
        files.addFile(callerPath, c.content);
        channels.openChannel(callerPath, 1, FileChannels::recordLengthNone, ChannelMode::read);
        readWhileNotAtEnd();
        EXPECT_EQ(reader.fieldBytes(), c.lastFieldBytes);
        EXPECT_EQ(reader.fieldEndedAtLineEnd(), c.lineEnd);
        EXPECT_EQ(channels.recordOf(1)->has(channelflag::endedAtCtrlZ), c.ctrlZ);
        channels.closeAll();
    }
}

TEST_F(FieldReaderTest, LongestFieldIsAccepted) {
    openCallerFile(std::string(32766, 'L') + "\r\nNEXT\r\n");
    EXPECT_EQ(reader.readField(1), std::string(32766, 'L'));
    EXPECT_EQ(reader.readField(1), "NEXT");
}

TEST_F(FieldReaderTest, FieldOf32767BytesGives5AndReadsNoFurther) {
    openCallerFile(bytes("\0\0", 2) + std::string(100000, 'L'));
    Text settingsLine = "kept";
    EXPECT_EQ(errorOf([&] { settingsLine = reader.readField(1); }), 5);
    EXPECT_EQ(settingsLine, "kept");
    // The 32,767th byte taken is byte 32,767 of the file, in the 64th block; nothing
    // after that block is read.
    EXPECT_EQ(files.countCalls(DosCall::read), 64);
}

// Every byte taken for a field counts toward its limit, a dropped NUL too, so that a
// file of NUL bytes alone ends instead of being read forever.
TEST_F(FieldReaderTest, DroppedNulBytesCountTowardTheLimit) {
    struct LimitCase {
        const char* label;
        std::string content;
        int error;
        Text field;
    };
    const LimitCase cases[] = {
        {"32,764 bytes and 2 NULs", std::string(32764, 'L') + bytes("\0\0\r\n", 4), 0,
         std::string(32764, 'L')},
        {"32,765 bytes and 2 NULs", std::string(32765, 'L') + bytes("\0\0\r\n", 4), 5, ""},
        {"32,766 NULs", std::string(32766, '\0') + "\r\n", 0, ""},
        {"32,767 NULs", std::string(32767, '\0') + "\r\n", 5, ""},
        {"NULs alone without end", std::string(100000, '\0'), 5, ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.label);
        openCallerFile(c.content);
        Text field = "kept";
        EXPECT_EQ(errorOf([&] { field = reader.readField(1); }), c.error);
        EXPECT_EQ(field, c.error == 0 ? c.field : Text("kept"));
        channels.closeAll();
    }
}

TEST_F(FieldReaderTest, NoRoomForTheFieldGives14) {
    openCallerFile(std::string(300, 'x') + "\r\n");
    files.reserveLog(64);
    Text callerEntry = "kept";
    int error = 0;
    {
        const auto noRoom = testing::FailingAllocations::from(256);
        error = errorOf([&] { callerEntry = reader.readField(1); });
    }
    EXPECT_EQ(error, 14);
    EXPECT_EQ(callerEntry, "kept");
}

TEST_F(FieldReaderTest, SixthReadOfAFiveLineSettingsFileGives62) {
    openCallerFile("1\r\n2\r\n3\r\n4\r\n5\r\n");
    std::vector<Text> settings(6, "earlier");
    for (int i = 0; i < 5; ++i) settings[static_cast<std::size_t>(i)] = reader.readField(1);
    EXPECT_EQ(errorOf([&] { settings[5] = reader.readField(1); }), 62);
    EXPECT_EQ(settings, (std::vector<Text>{"1", "2", "3", "4", "5", "earlier"}));
}

TEST_F(FieldReaderTest, ChannelChecks) {
    EXPECT_EQ(errorOf([&] { reader.readField(0); }), 52);
    EXPECT_EQ(errorOf([&] { reader.readField(256); }), 52);
    EXPECT_EQ(errorOf([&] { reader.readField(1); }), 52);
    channels.openChannel("C:\\BOARD\\DORINFO1.DEF", 1, FileChannels::recordLengthNone,
                         ChannelMode::write);
    EXPECT_EQ(errorOf([&] { reader.readField(1); }), 62);
    EXPECT_EQ(errorOf([&] { channels.atEnd(1); }), 54);
}

TEST_F(FieldReaderTest, ReadFailureComesThrough) {
    files.inject(testing::failureOf(DosCall::read, host::DosReply::failure(host::dos::accessDenied))
                     .reporting(host::dos::lockViolation));
    openCallerFile("A\r\n");
    EXPECT_EQ(errorOf([&] { reader.readField(1); }), 70);
}

// Nothing is read ahead on a named device, where the next byte may wait for a key:
// the channel keeps in mind that the field ended with CR, and an LF that comes next is
// the rest of that line end, so CR LF from a device gives no empty lines. A device that
// hands over one byte a call sends the LF after the CR has ended the field.
TEST_F(FieldReaderTest, OnANamedDeviceTheLfAfterACrBelongsToThatLineEnd) {
    struct DeviceCase {
        const char* label;
        std::string input;
        std::vector<Text> fields;
    };
    const DeviceCase cases[] = {
        {"CR LF: the LF belongs to the line end", "A\r\nB\r\n", {"A", "B"}},
        {"CR alone ends a line", "A\rB\r", {"A", "B"}},
        {"LF alone ends a line", "A\nB", {"A", "B"}},
        {"CR CR LF: an empty line between", "A\r\r\nB\r", {"A", "", "B"}},
        {"CR LF LF: the second LF ends an empty line", "A\r\n\nB\r", {"A", "", "B"}},
        {"LF CR: two line ends", "A\n\rB\r", {"A", "", "B"}},
        // A device keeps this rule after a first CR, where a file would take an LF as data.
        {"CR LF first, then an LF alone ends a line", "A\r\nB\nC\r", {"A", "B", "C"}},
    };
    for (const int recordLength : {FileChannels::recordLengthNone, 1}) {
        for (const DeviceCase& c : cases) {
            SCOPED_TRACE(c.label);
            SCOPED_TRACE(recordLength);
            std::string& waiting = ports.ports[host::NamedPort::keyboard].input;
            waiting = c.input;
            channels.openChannel("KYBD:", 1, recordLength, ChannelMode::read);
            std::vector<Text> fields;
            for (std::size_t i = 0; i < c.fields.size(); ++i) {
                fields.push_back(reader.readField(1));
            }
            EXPECT_EQ(fields, c.fields);
            EXPECT_EQ(errorOf([&] { reader.readField(1); }), 62);
            channels.closeAll();
        }
    }
    // The CR ends the read: the device is not asked for the byte after it.
    ports.ports[host::NamedPort::keyboard].input = "A\r";
    channels.openChannel("KYBD:", 1, FileChannels::recordLengthNone, ChannelMode::read);
    const int readsBefore = ports.readCalls;
    EXPECT_EQ(reader.readField(1), "A");
    EXPECT_EQ(ports.readCalls, readsBefore + 1);
}

// A serial port answers the end test by its bytes: the LF of the last CR LF is no line
// of its own, so a caller file sent with CR LF line ends ends after its last line.
TEST_F(FieldReaderTest, EndTestOnASerialPortTakesTheRestOfTheLineEnd) {
    for (const int recordLength : {FileChannels::recordLengthNone, 1}) {
        SCOPED_TRACE(recordLength);
        ports.ports[host::NamedPort::com1].input = "A\r\nB\r\n";
        channels.openChannel("COM1:", 1, recordLength, ChannelMode::read);
        EXPECT_EQ(readWhileNotAtEnd(), (std::vector<Text>{"A", "B"}));
        EXPECT_TRUE(channels.atEnd(1));
        channels.closeAll();
    }
}

// A device that the file system names takes the LF after a CR as a disk does, and like
// every device it keeps the rule where an LF ends a line, whatever line end came first.
TEST_F(FieldReaderTest, DeviceTheFileSystemNamesCountsAsDiskAndEndsALineAtAnLf) {
    files.addDevice("C:\\BOARD\\AUX", host::deviceinfo::characterDevice, "A\r\nB\nC\r\n");
    channels.openChannel("C:\\BOARD\\AUX", 1, FileChannels::recordLengthNone, ChannelMode::read);
    EXPECT_EQ(reader.readField(1), "A");
    EXPECT_EQ(reader.readField(1), "B");
    EXPECT_EQ(reader.readField(1), "C");
}

// The field reader's failures say which line of which file: the line too long by its
// number, counted over the lines that ended in every way, and a file that ran out of lines
// by how many it had. A new file on the channel counts from 1 again.
TEST_F(FieldReaderTest, FailuresNameTheFileAndTheLine) {
    struct Case {
        const char* label;
        std::string content;
        int reads;  // fields read before the one that fails
        int number;
        std::string cause;
    };
    const std::string tooLong(32767, 'x');
    const Case cases[] = {
        {"line 1 too long", tooLong, 0, 5,
         "line 1 of C:\\BOARD\\CALLINFO.BBS holds 32767 bytes or more, and a line holds at "
         "most 32766"},
        {"line 4 too long after every line end of an LF file",
         "A\n" + std::string(600, 'B') + "\r\nC\r" + tooLong, 3, 5,
         "line 4 of C:\\BOARD\\CALLINFO.BBS holds 32767 bytes or more, and a line holds at "
         "most 32766"},
        {"line 3 too long after lines that an LF of a DOS file joined", "A\nB\r\nC\r" + tooLong, 2,
         5,
         "line 3 of C:\\BOARD\\CALLINFO.BBS holds 32767 bytes or more, and a line holds at "
         "most 32766"},
        {"NULs count toward the limit", std::string(40000, '\0'), 0, 5,
         "line 1 of C:\\BOARD\\CALLINFO.BBS holds 32767 bytes or more, and a line holds at "
         "most 32766"},
        {"an empty file", "", 0, 62, "C:\\BOARD\\CALLINFO.BBS holds no line"},
        {"one line", "A", 1, 62, "C:\\BOARD\\CALLINFO.BBS has 1 line and no line 2"},
        {"five lines",
         "1\r\n2\r\n3\r\n4\r\n5\r\n\x1A"
         "6\r\n",
         5, 62, "C:\\BOARD\\CALLINFO.BBS has 5 lines and no line 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::MemoryFileServices caseFiles;
        caseFiles.addFile(callerPath, "one\r\ntwo\r\n");
        FileChannels caseChannels(caseFiles, ports, console);
        FieldReader caseReader(caseChannels);
        // A file read before, on the same channel, counts for nothing.
        caseChannels.openChannel(callerPath, 1, FileChannels::recordLengthNone, ChannelMode::read);
        caseReader.readField(1);
        caseChannels.closeChannels({1});
        caseFiles.addFile(callerPath, c.content);
        caseChannels.openChannel(callerPath, 1, FileChannels::recordLengthNone, ChannelMode::read);
        for (int read = 0; read < c.reads; ++read) caseReader.readField(1);
        const testing::Raised raised = testing::raisedBy([&] { caseReader.readField(1); });
        EXPECT_EQ(raised.number, c.number);
        EXPECT_EQ(raised.cause, c.cause);
    }
}

}  // namespace
}  // namespace korvade
