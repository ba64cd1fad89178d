#include "textio/field_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failing_allocation.h"
#include "support/memory_file_services.h"
#include "textio/file_channels.h"
#include "textio/run_error.h"
#include "textio_fakes.h"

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
    std::vector<Text> readWhileNotAtEnd() {
        std::vector<Text> fields;
        while (!channels.atEnd(1)) fields.push_back(reader.readField(1));
        return fields;
    }

    testing::MemoryFileServices files;
    testing::FakePorts ports;
    testing::RecordingScreen screen;
    ConsoleWriter console{screen};
    FileChannels channels{files, ports, console};
    FieldReader reader{channels};
};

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
    {"LF alone is data", "A\nB\r\n", {"A\nB"}},
    {"CR after LF is data", "A\n\rB\r\n", {"A\n\rB"}},
    {"LF after LF stays after LF", "A\n\n\rB\r\n", {"A\n\n\rB"}},
    {"NUL after LF drops back to plain", bytes("A\n\0\rB\r", 6), {"A\n", "B"}},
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
    {"LF-only line ends", "A\nB\nC\n", {"A\nB\nC\n"}},
    {"LF left after the last line", "A\r\n\n", {"A", "\n"}},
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
    {"fields across several blocks",
     std::string(700, 'c') + "\r\n" + std::string(400, 'd') + "\r\n" + std::string(900, 'e'),
     {std::string(700, 'c'), std::string(400, 'd'), std::string(900, 'e')}},
};

TEST_F(FieldReaderTest, FieldsOfAFile) {
    for (const FieldCase& c : fieldCases) {
        SCOPED_TRACE(c.label);
        files.addFile(callerPath, c.content);

        channels.openChannel(callerPath, 1, FileChannels::recordLengthNone, ChannelMode::read);
        EXPECT_EQ(readWhileNotAtEnd(), c.fields);
        EXPECT_TRUE(channels.atEnd(1));
        EXPECT_EQ(errorOf([&] { reader.readField(1); }), 62);
        EXPECT_TRUE(channels.atEnd(1));
        channels.closeAll();

        // Without the end test in between, the same fields come, then 62.
        channels.openChannel(callerPath, 1, FileChannels::recordLengthNone, ChannelMode::read);
        std::vector<Text> fields;
        for (std::size_t i = 0; i < c.fields.size(); ++i) fields.push_back(reader.readField(1));
        EXPECT_EQ(fields, c.fields);
        EXPECT_EQ(errorOf([&] { reader.readField(1); }), 62);
        channels.closeAll();
    }
}

TEST_F(FieldReaderTest, LongestFieldIsAccepted) {
    openCallerFile(std::string(32766, 'L') + "\r\nNEXT\r\n");
    EXPECT_EQ(reader.readField(1), std::string(32766, 'L'));
    EXPECT_EQ(reader.readField(1), "NEXT");
}

TEST_F(FieldReaderTest, FieldOf32767BytesGives5AndReadsNoFurther) {
    // NUL bytes are no part of the field and do not count.
    openCallerFile(bytes("\0\0", 2) + std::string(100000, 'L'));
    Text settingsLine = "kept";
    EXPECT_EQ(errorOf([&] { settingsLine = reader.readField(1); }), 5);
    EXPECT_EQ(settingsLine, "kept");
    // The field's 32,767th byte is byte 32,769 of the file, in the 65th block; nothing
    // after that block is read.
    EXPECT_EQ(files.countCalls(DosCall::read), 65);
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
    testing::InjectedFailure failure =
        testing::failureOf(DosCall::read, host::DosReply::failure(host::dos::accessDenied));
    failure.extendedError = host::dos::lockViolation;
    files.inject(failure);
    openCallerFile("A\r\n");
    EXPECT_EQ(errorOf([&] { reader.readField(1); }), 70);
}

TEST_F(FieldReaderTest, OnANamedDeviceCrAloneEndsTheLine) {
    ports.ports[host::NamedPort::keyboard].input = "A\r\nB\r";
    channels.openChannel("KYBD:", 1, FileChannels::recordLengthNone, ChannelMode::read);
    EXPECT_EQ(reader.readField(1), "A");
    EXPECT_EQ(reader.readField(1), "\nB");
}

TEST_F(FieldReaderTest, DeviceTheFileSystemNamesCountsAsDisk) {
    files.addDevice("C:\\BOARD\\AUX", host::deviceinfo::characterDevice, "A\r\nB\r\n");
    channels.openChannel("C:\\BOARD\\AUX", 1, FileChannels::recordLengthNone, ChannelMode::read);
    EXPECT_EQ(reader.readField(1), "A");
    EXPECT_EQ(reader.readField(1), "B");
}

}  // namespace
}  // namespace korvade
