/*
 * Drives FileChannels against in-memory doubles of the DOS file services, the device ports and the
 * screen, and checks the error number raised, the calls logged and the bytes that end up in the
 * files or ports. A fixture supplies one set of doubles for the plain tests, while most
 * table-driven tests build fresh channels for each row so that one row cannot disturb the next. A
 * failure is injected into a double before the channel operation that should meet it, and a skip
 * count lets earlier calls of the same kind pass. After a failure the tests also look at the
 * channel record and the open handle count, because some errors leave the channel open and others
 * release it.
 */
#include "textio/file_channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "support/error_of.h"
#include "support/memory_file_services.h"
#include "support/memory_host.h"
#include "textio/run_error.h"

namespace korvade {
namespace {

using host::CriticalError;
using host::DosReply;
using testing::DosCall;
using testing::errorOf;
using testing::failureOf;
using testing::InjectedFailure;
using testing::raisedBy;
using testing::shortWriteOf;

// The target of a critical error takes part in choosing the number: "not ready" gives 71 when it
// comes from a disk but 24 when it comes from a character device.
constexpr host::Target onDisk = host::Target::disk;
constexpr host::Target onDevice = host::Target::characterDevice;

constexpr ChannelMode forReading = ChannelMode::read;
constexpr ChannelMode forWriting = ChannelMode::write;
// Without a record length a disk file is buffered in blocks of 512 bytes, which is what the read
// and write logs further down count on.
constexpr int noLength = FileChannels::recordLengthNone;

// The fixture puts HELD.TXT into the double, but not DORINFO1.DEF. A test that opens doorPath for
// writing therefore starts with a missing file and goes through the create, unless it adds the
// file first.
const std::string heldPath = "C:\\BOARD\\HELD.TXT";
const std::string doorPath = "C:\\BOARD\\DORINFO1.DEF";

// Builds a pattern that repeats the letters A to W. Its period of 23 does not divide 512, so
// neighbouring blocks start with different letters: byte 0 is 'A', while byte 512 is 'G' because
// 512 % 23 is 6. A block that is lost, doubled or swapped then shows up in a plain comparison. The
// pattern also holds no Ctrl-Z, which would end a file being read.
std::string bytesOf(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>('A' + i % 23));
    return bytes;
}

// Relative names such as HELD.TXT resolve to C:\BOARD through the current directory set here.
// Setting up the double leaves no entries in its call log, which is why some tests can demand an
// empty log after their own actions.
class FileChannelsTest : public ::testing::Test {
  protected:
    FileChannelsTest() {
        files.setCurrentDirectory(3, "BOARD");
        files.addFile(heldPath, "held\r\n");
    }

    // Turns the outcome of an open into a number that can be compared directly: the error raised,
    // or 0 when the channel opened. The defaults describe the commonest case, channel 1 for
    // reading with no record length.
    int open(std::string_view name, int channel = 1, ChannelMode mode = forReading,
             int recordLength = noLength) {
        return errorOf([&] { channels.openChannel(name, channel, recordLength, mode); });
    }

    // Reads until readByte yields no value. The loop tests whether a byte is present, not what it
    // is, so a zero byte would be collected like any other. On a disk file it stops at the
    // physical end or at a Ctrl-Z.
    std::string readAll(int channel = 1) {
        std::string bytes;
        while (const auto byte = channels.readByte(channel))
            bytes.push_back(static_cast<char>(*byte));
        return bytes;
    }

    // Picks the log entries of one kind of call, in the order they were made. The space added to
    // the name keeps a longer call name with the same beginning from matching. The lines are
    // copies, so calls made afterwards do not change a result already taken.
    std::vector<std::string> logOf(DosCall call) const {
        std::vector<std::string> lines;
        const auto& log = files.callLog();
        const std::string prefix = logName(call) + " ";
        std::copy_if(log.begin(), log.end(), std::back_inserter(lines),
                     [&](const std::string& line) { return line.starts_with(prefix); });
        return lines;
    }

    // Open shares the default branch with the kinds that have no case of their own. Tests about
    // create or deviceInformation therefore look at callLog directly or use countCalls, not logOf.
    static std::string logName(DosCall call) {
        switch (call) {
            case DosCall::write:
                return "write";
            case DosCall::read:
                return "read";
            case DosCall::close:
                return "close";
            default:
                return "open";
        }
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the screen exists before the console writer that is given it, and the doubles
    // are still alive while the channels are being destroyed.
    testing::MemoryFileServices files;
    testing::MemoryDevicePorts ports;
    testing::MemoryScreen screen;
    ConsoleWriter console{screen};
    FileChannels channels{files, ports, console};
};

// --- Opening ---------------------------------------------------------------------------

struct OpeningCase {
    const char* label;
    std::string name;
    int channel;
    int recordLength;
    ChannelMode mode;
    // The number that openChannel must raise, with 0 standing for a successful open.
    int expected;
    bool reachesFiles = false;  // whether the file system is asked to open anything
};

// Several rows fix the order of the checks. "A+B" on channel 0 has a bad name and a bad number and
// must give 64, so the name comes first. Record lengths are tried on both sides of their limits: 0
// and 32768 are refused, 1 and 32767 accepted. DORINFO10.DEF fails because its base name has nine
// characters where DOS allows eight. A held path may be opened again for reading but not for
// writing. The pattern in a directory is the one failing row that still gets as far as an open
// call.
const OpeningCase openingCases[] = {
    {"empty name", "", 1, noLength, forReading, 52},
    {"channel 0", "HELD.TXT", 0, noLength, forReading, 52},
    {"channel 256", "HELD.TXT", 256, noLength, forReading, 52},
    {"negative channel", "HELD.TXT", -1, noLength, forReading, 52},
    {"channel already open", "HELD.TXT", 2, noLength, forReading, 55},
    {"the name is judged before the number", "A+B", 0, noLength, forReading, 64},
    {"writing a path another channel holds", "held.txt", 3, noLength, forWriting, 55},
    {"reading a path another channel holds", "held.txt", 3, noLength, forReading, 0, true},
    {"record length 0", "HELD.TXT", 3, 0, forReading, 5},
    {"record length -2", "HELD.TXT", 3, -2, forReading, 5},
    {"record length 32768", "HELD.TXT", 3, 32768, forReading, 5},
    {"record length 1", "HELD.TXT", 3, 1, forReading, 0, true},
    {"record length 32767", "HELD.TXT", 3, 32767, forReading, 0, true},
    {"forbidden byte", "A;B", 3, noLength, forReading, 64},
    {"second dot", "A.B.C", 3, noLength, forReading, 64},
    {"node of two digits", "DORINFO10.DEF", 3, noLength, forWriting, 64},
    {"pattern in the last component", "*.TXT", 3, noLength, forReading, 64},
    {"pattern in a directory", "C:\\B?\\X", 3, noLength, forReading, 76, true},
    {"relative name on a drive that does not exist", "E:X", 3, noLength, forReading, 68},
    {"pipe", "PIPE:", 3, noLength, forReading, 68},
    {"pipe for writing, any text after it", "pipe:x", 3, noLength, forWriting, 68},
};

TEST_F(FileChannelsTest, OpeningFailuresFoundWithoutTheFileSystem) {
    for (const OpeningCase& c : openingCases) {
        SCOPED_TRACE(c.label);
        testing::MemoryFileServices caseFiles;
        caseFiles.setCurrentDirectory(3, "BOARD");
        caseFiles.addFile(heldPath, "held\r\n");
        FileChannels caseChannels(caseFiles, ports, console);
        // Channel 2 holds HELD.TXT during each row, which gives the "already open" and "path
        // another channel holds" rows something to collide with.
        caseChannels.openChannel("HELD.TXT", 2, noLength, forReading);
        // Counted after the set-up open of channel 2, so that only an open made on behalf of the
        // row itself can raise the number.
        const int opensBefore = caseFiles.countCalls(DosCall::open);

        EXPECT_EQ(
            errorOf([&] { caseChannels.openChannel(c.name, c.channel, c.recordLength, c.mode); }),
            c.expected);
        EXPECT_EQ(caseFiles.countCalls(DosCall::open) > opensBefore, c.reachesFiles);
        // The record is looked up just for rows that failed on a usable channel number. Channel 2
        // is left out because its earlier, successful open must still stand after the refusal, and
        // numbers outside 1 to 255 have no channel to look at.
        if (c.expected != 0 && c.channel >= 1 && c.channel <= 255 && c.channel != 2) {
            EXPECT_EQ(caseChannels.recordOf(c.channel), nullptr);
        }
        caseChannels.closeAll();
        EXPECT_EQ(caseFiles.openHandleCount(), 0u);
    }
}

// A record length of 3 makes the block size 3. The six bytes of the file take two full reads, and
// a third read that brings nothing reveals the end, hence three entries. The 5 in each entry is
// the handle, the last number the count asked for.
TEST_F(FileChannelsTest, RecordLengthSetsTheBufferSize) {
    ASSERT_EQ(open("HELD.TXT", 1, forReading, 3), 0);
    EXPECT_EQ(readAll(), "held\r\n");
    EXPECT_EQ(logOf(DosCall::read), (std::vector<std::string>{"read 5 3", "read 5 3", "read 5 3"}));
}

TEST_F(FileChannelsTest, OpensTheUpperCasedFullPath) {
    files.addFile("C:\\BOARD\\CALLINFO.BBS", "x");
    ASSERT_EQ(open("callinfo.bbs"), 0);
    // The number after the path is the access mode handed to DOS: 0 for reading, 1 in the tests
    // that open for writing.
    EXPECT_EQ(logOf(DosCall::open).back(), "open C:\\BOARD\\CALLINFO.BBS 0");
    EXPECT_EQ(channels.recordOf(1)->fullPath, "C:\\BOARD\\CALLINFO.BBS");
}

struct FileSystemCase {
    const char* label;
    ChannelMode mode;
    bool fileExists;
    // The injected failure carries two codes: the one DOS returns from the call itself, and the
    // one given to reporting, which the extended error query answers afterwards. The second is
    // what separates a sharing violation from a plain refusal.
    InjectedFailure failure;
    // When false, the double offers no extended error, and the channels have to decide by the
    // returned code alone.
    bool extendedOffered;
    int expected;
    // The file appears between the first open and the create, which then finds the
    // name taken; the failure is then that of the open that follows.
    bool madeMeanwhile = false;
};

// The same DOS code leads to different numbers depending on the call and the extended code. A
// returned 5 gives 70 with extended 0x20 or 0x21 and 75 with extended 5. With no extended
// information an open falls back to 75 but a create to 67. A returned 4 is 53 when opening for
// reading and 67 when opening for writing, and a returned 3 is 76 from an open but 67 from a
// create.
const FileSystemCase fileSystemCases[] = {
    {"open for reading: path not found", forReading, true,
     failureOf(DosCall::open, DosReply::failure(3)), true, 76},
    {"open for reading: sharing violation", forReading, true,
     failureOf(DosCall::open, DosReply::failure(5)).reporting(0x20), true, 70},
    {"open for reading: lock violation", forReading, true,
     failureOf(DosCall::open, DosReply::failure(5)).reporting(0x21), true, 70},
    {"open for reading: access denied", forReading, true,
     failureOf(DosCall::open, DosReply::failure(5)).reporting(0x05), true, 75},
    {"open for reading: access denied, no extended information", forReading, true,
     failureOf(DosCall::open, DosReply::failure(5)).reporting(0x20), false, 75},
    {"open for reading: file not found", forReading, true,
     failureOf(DosCall::open, DosReply::failure(2)).reporting(2), true, 53},
    {"open for reading: no handle left", forReading, true,
     failureOf(DosCall::open, DosReply::failure(4)).reporting(4), true, 53},
    {"open for writing: path not found", forWriting, true,
     failureOf(DosCall::open, DosReply::failure(3)).reporting(3), true, 76},
    {"open for writing: sharing violation", forWriting, true,
     failureOf(DosCall::open, DosReply::failure(5)).reporting(0x20), true, 70},
    {"open for writing: access denied", forWriting, true,
     failureOf(DosCall::open, DosReply::failure(5)).reporting(5), true, 75},
    {"open for writing: no handle left", forWriting, true,
     failureOf(DosCall::open, DosReply::failure(4)).reporting(4), true, 67},
    {"create: no room for a directory entry", forWriting, false,
     failureOf(DosCall::create, DosReply::failure(5)).reporting(0x52), true, 67},
    {"create: access denied, no extended information", forWriting, false,
     failureOf(DosCall::create, DosReply::failure(5)).reporting(5), false, 67},
    {"create: access denied", forWriting, false,
     failureOf(DosCall::create, DosReply::failure(5)).reporting(5), true, 75},
    {"create: file not found", forWriting, false,
     failureOf(DosCall::create, DosReply::failure(2)).reporting(2), true, 53},
    {"create: no handle left", forWriting, false,
     failureOf(DosCall::create, DosReply::failure(4)).reporting(4), true, 67},
    {"create: path not found", forWriting, false,
     failureOf(DosCall::create, DosReply::failure(3)).reporting(3), true, 67},
    {"second open: sharing violation", forWriting, true,
     failureOf(DosCall::open, DosReply::failure(5)).reporting(0x20), true, 70, true},
    {"second open: access denied", forWriting, true,
     failureOf(DosCall::open, DosReply::failure(5)).reporting(5), true, 75, true},
    {"second open: file not found", forWriting, true,
     failureOf(DosCall::open, DosReply::failure(2)).reporting(2), true, 53, true},
    {"second open: no handle left", forWriting, true,
     failureOf(DosCall::open, DosReply::failure(4)).reporting(4), true, 67, true},
    {"device information fails", forReading, true,
     failureOf(DosCall::deviceInformation, DosReply::failure(5)).reporting(0x20), true, 70},
    {"open: critical error", forReading, true,
     failureOf(DosCall::open, DosReply::fault(CriticalError{host::critical::notReady, onDisk})),
     true, 71},
    {"create: critical error", forWriting, false,
     failureOf(DosCall::create,
               DosReply::fault(CriticalError{host::critical::writeProtected, onDisk})),
     true, 70},
    {"second open: critical error", forWriting, true,
     failureOf(DosCall::open,
               DosReply::fault(CriticalError{host::critical::mediaTypeUnknown, onDisk})),
     true, 72, true},
};

TEST_F(FileChannelsTest, OpeningFailuresOfTheFileSystem) {
    for (const FileSystemCase& c : fileSystemCases) {
        SCOPED_TRACE(c.label);
        testing::MemoryFileServices caseFiles;
        caseFiles.addDirectory("C:\\BOARD");
        if (c.fileExists) caseFiles.addFile(doorPath, "old");
        caseFiles.setExtendedErrorOffered(c.extendedOffered);
        // Makes the first open report "file not found" although the file is there. The create that
        // follows then finds the name taken and a second open is made. This failure has to be
        // injected before the row's own, so that the row's failure is left for that second open.
        if (c.madeMeanwhile) {
            caseFiles.inject(failureOf(DosCall::open, DosReply::failure(2)).reporting(2));
        }
        caseFiles.inject(c.failure);
        FileChannels caseChannels(caseFiles, ports, console);

        EXPECT_EQ(errorOf([&] { caseChannels.openChannel(doorPath, 1, noLength, c.mode); }),
                  c.expected);
        // Whatever step failed, no trace of the attempt may remain. The row where the device
        // information fails is the telling one for the handle count: the open had already
        // succeeded there, so the handle has to be given back. The old contents must survive too,
        // since opening for writing does not yet cut the file.
        EXPECT_EQ(caseChannels.recordOf(1), nullptr);
        EXPECT_EQ(caseFiles.openHandleCount(), 0u);
        if (c.fileExists) {
            EXPECT_EQ(caseFiles.contents(doorPath), "old");
        }
    }
}

// A missing file and a missing directory are told apart, 53 against 76. When opening for writing,
// a create is tried after "file not found" but not after "path not found", so a missing directory
// leads to no create call at all.
TEST_F(FileChannelsTest, MissingFilesAndDirectories) {
    EXPECT_EQ(open("C:\\BOARD\\CALLINFO.BBS"), 53);
    EXPECT_EQ(open("C:\\NOBOARD\\CALLINFO.BBS"), 76);
    EXPECT_EQ(open("C:\\NODOOR\\DORINFO1.DEF", 1, forWriting), 76);
    EXPECT_EQ(files.countCalls(DosCall::create), 0);
}

// The last argument marks the file read-only. The refused open must end the attempt: going on to a
// create after "access denied" would be wrong for a file that exists, so the create count has to
// stay 0.
TEST_F(FileChannelsTest, ReadOnlyDoorFileIsRefusedAndLeftAlone) {
    files.addFile(doorPath, "old door", true);
    EXPECT_EQ(open("DORINFO1.DEF", 1, forWriting), 75);
    EXPECT_EQ(files.countCalls(DosCall::create), 0);
    EXPECT_EQ(files.contents(doorPath), "old door");
}

TEST_F(FileChannelsTest, MissingFileIsCreatedPlainAndWrittenThroughItsHandle) {
    ASSERT_EQ(open("dorinfo1.def", 1, forWriting), 0);
    // Two other calls are logged ahead of the open, so the sequence under test starts at index 2:
    // the open that finds nothing, the create with plain attributes, then the device query on the
    // handle the create returned.
    EXPECT_EQ(files.callLog()[2], "open C:\\BOARD\\DORINFO1.DEF 1");
    EXPECT_EQ(files.callLog()[3], "create C:\\BOARD\\DORINFO1.DEF 0");
    EXPECT_EQ(files.callLog()[4], "deviceInformation 5");
    // One open in total shows that the file is not opened again after the create; the handle from
    // the create serves the channel.
    EXPECT_EQ(files.countCalls(DosCall::open), 1);
    EXPECT_EQ(files.openHandleCount(), 1u);
    channels.writeLine(1, "NEW");
    channels.closeAll();
    // The write of zero bytes is the cut: DOS sets the length of a file to the current position
    // when asked to write nothing. It comes before the first data, here the five bytes of "NEW"
    // and its CR LF.
    EXPECT_EQ(logOf(DosCall::write), (std::vector<std::string>{"write 5 0", "write 5 5"}));
    EXPECT_EQ(files.contents(doorPath), "NEW\r\n");
}

// Another run made the file between the look and the create: the create leaves it
// alone, and it is opened, cut and written as any existing file.
TEST_F(FileChannelsTest, FileMadeMeanwhileIsOpenedAsAnExistingOne) {
    // At 700 bytes the old contents are far longer than the five that replace them, so a forgotten
    // cut would leave visible remains.
    files.addFile(doorPath, std::string(700, 'o'));
    files.inject(failureOf(DosCall::open, DosReply::failure(2)).reporting(2));
    ASSERT_EQ(open("DORINFO1.DEF", 1, forWriting), 0);
    EXPECT_EQ(files.callLog()[2], "open C:\\BOARD\\DORINFO1.DEF 1");
    EXPECT_EQ(files.callLog()[3], "create C:\\BOARD\\DORINFO1.DEF 0");
    EXPECT_EQ(files.callLog()[4], "open C:\\BOARD\\DORINFO1.DEF 1");
    EXPECT_EQ(files.contents(doorPath)->size(), 700u);
    channels.writeLine(1, "NEW");
    channels.closeAll();
    EXPECT_EQ(files.contents(doorPath), "NEW\r\n");
    EXPECT_EQ(files.openHandleCount(), 0u);

    // A directory that took the name is no file to write.
    testing::MemoryFileServices caseFiles;
    // Here the name belongs to a directory. The first open is made to report "file not found", the
    // create finds the name taken, and the second open is refused by the double itself, giving 75.
    caseFiles.addDirectory(doorPath);
    caseFiles.inject(failureOf(DosCall::open, DosReply::failure(2)).reporting(2));
    FileChannels caseChannels(caseFiles, ports, console);
    EXPECT_EQ(errorOf([&] { caseChannels.openChannel(doorPath, 1, noLength, forWriting); }), 75);
    EXPECT_EQ(caseFiles.openHandleCount(), 0u);
}

TEST_F(FileChannelsTest, RecordThatCannotBeMadeGives7) {
    // Room for the log is set aside beforehand so that logging a call does not have to grow the
    // log while allocations are being made to fail.
    files.reserveLog(64);
    int error = 0;
    {
        // Fails allocations of exactly the size of a channel record for as long as this object
        // lives. The inner block ends its life before the expectations run, so they work with
        // normal allocation again.
        const auto noRoom = testing::FailingAllocations::ofSize(sizeof(Channel));
        error = open("HELD.TXT");
    }
    EXPECT_EQ(error, 7);
    EXPECT_EQ(channels.recordOf(1), nullptr);
    EXPECT_EQ(files.openHandleCount(), 0u);
}

// --- Devices ---------------------------------------------------------------------------

struct DeviceCase {
    const char* label;
    std::string name;
    // The mode decides as much as the name: the keyboard is accepted for reading alone, the
    // screen, console and printers for writing alone, and the serial ports for both.
    ChannelMode mode;
    int expected;
    // Compared just in rows that expect success, so failing rows leave it at its default.
    std::int8_t deviceCode = device::disk;
};

// A device word counts as a device only together with its colon. "KYBD" is looked up as a file and
// gives 53 because there is none, while "KYB:D" goes to the path rules, which refuse a colon in
// that place with 64.
const DeviceCase deviceCases[] = {
    {"keyboard for reading", "KYBD:", forReading, 0, device::keyboard},
    {"keyboard for writing", "KYBD:", forWriting, 54},
    {"screen for reading", "SCRN:", forReading, 54},
    {"screen for writing", "scrn:", forWriting, 0, device::screen},
    {"console for reading", "CONS:", forReading, 54},
    {"console for writing", "Cons:", forWriting, 0, device::console},
    {"serial port for reading", "COM1:9600,N,8,1", forReading, 0, device::com1},
    {"serial port for writing", "com2:", forWriting, 0, device::com2},
    {"printer for reading", "LPT1:", forReading, 54},
    {"printer for writing", "LPT1:", forWriting, 0, device::lpt1},
    {"printer with blanks", "LPT2:   ", forWriting, 0, device::lpt2},
    {"printer in binary", "lpt3:bin", forWriting, 0, device::lpt3},
    {"printer in binary with blanks", "LPT3: BIN ", forWriting, 0, device::lpt3},
    {"printer with other text", "LPT1:X", forWriting, 64},
    {"printer with a path after it", "LPT1:\\DOOR\\", forWriting, 64},
    {"pipe", "PIPE:", forWriting, 68},
    {"device word without its colon is a file", "KYBD", forReading, 53},
    {"colon in the wrong place is refused by the path rules", "KYB:D", forReading, 64},
};

TEST_F(FileChannelsTest, DeviceWords) {
    for (const DeviceCase& c : deviceCases) {
        SCOPED_TRACE(c.label);
        FileChannels caseChannels(files, ports, console);
        // The file double is shared by the rows, and the "KYBD" row does reach its open call. The
        // count is therefore compared with its value at the start of the row, not with 0.
        const int opensBefore = files.countCalls(DosCall::open);
        EXPECT_EQ(errorOf([&] { caseChannels.openChannel(c.name, 1, noLength, c.mode); }),
                  c.expected);
        if (c.expected == 0) {
            ASSERT_NE(caseChannels.recordOf(1), nullptr);
            EXPECT_EQ(caseChannels.recordOf(1)->deviceCode, c.deviceCode);
            // For a device the record keeps the name just as it was given, letter case and
            // trailing blanks included, whereas a disk file's record holds the resolved upper-case
            // path.
            EXPECT_EQ(caseChannels.recordOf(1)->fullPath, c.name);
            EXPECT_EQ(files.countCalls(DosCall::open), opensBefore);
            caseChannels.closeAll();
        }
    }
}

// The text after the colon reaches the port as its settings. The refused second open on COM1 must
// not disturb the channel that has it, and closing everything afterwards closes each port exactly
// once.
TEST_F(FileChannelsTest, SerialPortTakesItsSettingsAndServesOneChannel) {
    ASSERT_EQ(open("COM1:2400,N,8,1", 1), 0);
    EXPECT_EQ(ports.ports[host::NamedPort::com1].settings, "2400,N,8,1");
    EXPECT_EQ(open("COM1:", 2, forWriting), 55);
    EXPECT_EQ(open("COM2:", 2, forWriting), 0);
    channels.closeAll();
    EXPECT_EQ(ports.ports[host::NamedPort::com1].closes, 1);
    EXPECT_EQ(ports.ports[host::NamedPort::com2].closes, 1);
}

// Each serial port serves one channel at a time, in either mode, and is free again once
// closed; other devices may stand on several channels.
TEST_F(FileChannelsTest, EachSerialPortServesOneChannelAtATime) {
    struct Case {
        const char* port;
        const char* other;
        host::NamedPort named;
    };
    const Case cases[] = {{"COM1:", "COM2:", host::NamedPort::com1},
                          {"COM2:", "COM1:", host::NamedPort::com2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        testing::MemoryDevicePorts casePorts;
        FileChannels caseChannels(files, casePorts, console);
        const auto openOn = [&](std::string_view name, int channel, ChannelMode mode) {
            return errorOf([&] { caseChannels.openChannel(name, channel, noLength, mode); });
        };
        ASSERT_EQ(openOn(c.port, 1, forReading), 0);
        EXPECT_EQ(openOn(c.port, 2, forReading), 55);
        EXPECT_EQ(openOn(c.port, 2, forWriting), 55);
        EXPECT_EQ(caseChannels.recordOf(2), nullptr);
        // The count of opens is still 1 after two refusals, so the channels notice the conflict
        // themselves before they ask the port. Once channel 1 is closed, the same port opens on
        // channel 3 and the count goes to 2.
        EXPECT_EQ(casePorts.ports[c.named].opens, 1);
        EXPECT_EQ(openOn(c.other, 2, forWriting), 0);
        caseChannels.closeChannels({1});
        EXPECT_EQ(openOn(c.port, 3, forWriting), 0);
        EXPECT_EQ(casePorts.ports[c.named].opens, 2);
        caseChannels.closeAll();
    }
    // Printers and the console carry no such restriction, so each is opened on two channels at
    // once.
    ASSERT_EQ(open("LPT1:", 1, forWriting), 0);
    EXPECT_EQ(open("LPT1:", 2, forWriting), 0);
    EXPECT_EQ(open("CONS:", 3, forWriting), 0);
    EXPECT_EQ(open("CONS:", 4, forWriting), 0);
    channels.closeAll();
}

// After the colon of a printer port only blanks or the word BIN, in any letter case, may
// stand; anything else is a bad file name, on each of the three ports.
TEST_F(FileChannelsTest, PrinterPortsTakeOnlyBlanksOrBinAfterTheColon) {
    struct Case {
        const char* text;
        int expected;
    };
    // Blanks are dropped at both ends but not inside, so "  Bin  " passes and "B IN" does not. A
    // tab is not a blank here, and "BI" and "BINX" show that the whole word has to match.
    const Case cases[] = {
        {"", 0},       {"   ", 0},   {"BIN", 0},     {"bin", 0},   {"  Bin  ", 0},
        {"BINX", 64},  {"XBIN", 64}, {"BI", 64},     {"B IN", 64}, {"BIN BIN", 64},
        {"\tBIN", 64}, {"BIN.", 64}, {"\\DOOR", 64}, {"9600", 64},
    };
    for (const char* port : {"LPT1:", "LPT2:", "LPT3:"}) {
        for (const Case& c : cases) {
            const std::string name = std::string(port) + c.text;
            SCOPED_TRACE(name);
            FileChannels caseChannels(files, ports, console);
            EXPECT_EQ(errorOf([&] { caseChannels.openChannel(name, 1, noLength, forWriting); }),
                      c.expected);
            EXPECT_EQ(caseChannels.recordOf(1) != nullptr, c.expected == 0);
            caseChannels.closeAll();
        }
    }
}

TEST_F(FileChannelsTest, DeviceThatCannotBeOpenedGives68) {
    // This reply answers each port open that follows, so the printer and the keyboard both meet it
    // and both give 68.
    ports.openReply = DosReply::failure(2);
    EXPECT_EQ(open("LPT1:", 1, forWriting), 68);
    EXPECT_EQ(open("KYBD:", 1), 68);
    EXPECT_EQ(channels.recordOf(1), nullptr);
}

// An empty line still produces its CR LF, which gives the second pair in the expected text. The
// file log stays empty because screen output goes through the console writer and uses no file
// service, not even at the close.
TEST_F(FileChannelsTest, ScreenLinesGoThroughTheConsoleWriter) {
    ASSERT_EQ(open("SCRN:", 1, forWriting), 0);
    channels.writeLine(1, "Line one");
    channels.writeLine(1, "");
    channels.closeChannels({1});
    EXPECT_EQ(screen.redirected(), "Line one\r\n\r\n");
    EXPECT_TRUE(files.callLog().empty());
}

TEST_F(FileChannelsTest, ConsoleAndPrinterGetEachLineAtOnce) {
    ASSERT_EQ(open("CONS:", 1, forWriting), 0);
    // The literal is split because a hex escape takes as many hex digits as follow it: written in
    // one piece, the B would become part of the escape. The Ctrl-Z itself is dropped on the way to
    // the console, so "AB" arrives.
    channels.writeLine(1,
                       "A\x1a"
                       "B");
    EXPECT_EQ(ports.ports[host::NamedPort::console].output, "AB\r\n");
    ASSERT_EQ(open("LPT1:BIN", 2, forWriting), 0);
    channels.writeLine(2, "P");
    EXPECT_EQ(ports.ports[host::NamedPort::lpt1].output, "P\r\n");
    // Two lines made two calls, so text and CR LF travel together, and they arrived without
    // waiting for a close.
    EXPECT_EQ(ports.writeCalls, 2);
}

// The console forgives a write that is one byte short, but not two. "ABC" with its CR LF is five
// bytes: four accepted pass without error, three give 57. A printer has no such allowance, and one
// byte short already gives 57. A short write that counts as an error also closes the channel,
// which is why channel 1 can be opened again for the printer.
TEST_F(FileChannelsTest, ShortWritesOnDevices) {
    ASSERT_EQ(open("CONS:", 1, forWriting), 0);
    ports.shortBy = 1;
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "ABC"); }), 0);
    ports.shortBy = 2;
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "ABC"); }), 57);
    EXPECT_EQ(channels.recordOf(1), nullptr);
    EXPECT_EQ(ports.ports[host::NamedPort::console].closes, 1);

    ports.shortBy = 1;
    ASSERT_EQ(open("LPT1:", 1, forWriting), 0);
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "ABC"); }), 57);
    EXPECT_EQ(channels.recordOf(1), nullptr);
}

// Unlike a short write, a refused write leaves the channel open. The three writes use one and the
// same open; had the first closed the channel, the next would give 52. A plain failure becomes 57,
// while a critical error is translated by its own code.
TEST_F(FileChannelsTest, DeviceWriteErrorGives57) {
    ASSERT_EQ(open("LPT1:", 1, forWriting), 0);
    ports.writeReply = DosReply::failure(5);
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "X"); }), 57);
    ports.writeReply = DosReply::fault(CriticalError{host::critical::outOfPaper, onDevice});
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "X"); }), 27);
    ports.writeReply = DosReply::fault(CriticalError{host::critical::notReady, onDevice});
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "X"); }), 24);
}

// Ctrl-Z does not end keyboard input as it does a disk file, so the carriage return after it is
// still delivered. Reading stops when the double has no more input.
TEST_F(FileChannelsTest, KeyboardDeliversEveryByte) {
    ports.ports[host::NamedPort::keyboard].input = "A\x1a\r";
    ASSERT_EQ(open("KYBD:"), 0);
    EXPECT_EQ(readAll(), "A\x1a\r");
}

// --- Writing ---------------------------------------------------------------------------

TEST_F(FileChannelsTest, LinesAreTheirBytesAndCrLfAndNothingElse) {
    // The lines cover what a formatting writer might alter: an empty line, a Ctrl-Z, commas and
    // quotes, leading and trailing blanks, a long line, bytes above 0x7F and digits. A disk file
    // gets the Ctrl-Z as it stands, whereas the console drops it, and nothing is appended after
    // the last CR LF.
    const std::vector<std::string> lines = {"BOARD",
                                            "",
                                            "A\x1a"
                                            "B",
                                            "  Jo, \"Al\"  ",
                                            std::string(300, 'x'),
                                            "\x80\xff",
                                            "12"};
    std::string expected;
    ASSERT_EQ(open("DORINFO1.DEF", 1, forWriting), 0);
    for (const std::string& line : lines) {
        channels.writeLine(1, line);
        expected += line + "\r\n";
    }
    channels.closeChannels({1});
    EXPECT_EQ(files.contents(doorPath), expected);
    EXPECT_EQ(files.openHandleCount(), 0u);
}

// The five new bytes stay in the buffer until the close, which first cuts the 2000-byte file to
// zero and then writes them. An existing file is opened and cut, so no create is made.
TEST_F(FileChannelsTest, ExistingLongerFileEndsAsLongAsTheNewContent) {
    files.addFile(doorPath, std::string(2000, 'o'));
    ASSERT_EQ(open("DORINFO1.DEF", 1, forWriting), 0);
    channels.writeLine(1, "NEW");
    // DOS keeps the old bytes until the first write-out.
    EXPECT_EQ(files.contents(doorPath)->size(), 2000u);
    channels.closeChannels({1});
    EXPECT_EQ(files.contents(doorPath), "NEW\r\n");
    EXPECT_EQ(files.countCalls(DosCall::create), 0);
}

// The cut is still owed when no data was written, so the close performs it. It is the sole write:
// an empty buffer causes no data write of its own.
TEST_F(FileChannelsTest, OpenAndCloseWithNothingWrittenLeavesLengthZero) {
    files.addFile(doorPath, "old contents");
    ASSERT_EQ(open("DORINFO1.DEF", 1, forWriting), 0);
    channels.closeChannels({1});
    EXPECT_EQ(files.contents(doorPath), "");
    EXPECT_EQ(logOf(DosCall::write), (std::vector<std::string>{"write 5 0"}));
}

TEST_F(FileChannelsTest, DataGoesOutIn512ByteBlocks) {
    ASSERT_EQ(open("DORINFO1.DEF", 1, forWriting), 0);
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        channels.writeLine(1, std::string(98, static_cast<char>('a' + i)));
        expected += std::string(98, static_cast<char>('a' + i)) + "\r\n";
    }
    // Three lines of 98 characters and CR LF make 300 bytes, which fit into the 512-byte buffer,
    // so neither data nor the cut has gone out yet.
    EXPECT_EQ(files.countCalls(DosCall::write), 0);
    // These 1002 bytes bring the total to 1302. That fills two blocks of 512, written during the
    // call right after the cut, and leaves 278 bytes for the close.
    channels.writeLine(1, bytesOf(1000));
    expected += bytesOf(1000) + "\r\n";
    EXPECT_EQ(logOf(DosCall::write),
              (std::vector<std::string>{"write 5 0", "write 5 512", "write 5 512"}));
    channels.closeChannels({1});
    EXPECT_EQ(logOf(DosCall::write).size(), 4u);
    EXPECT_EQ(logOf(DosCall::write).back(), "write 5 278");
    EXPECT_EQ(files.contents(doorPath), expected);
}

// The 200 characters and CR LF wait in the buffer as 202 bytes until the close. The cut passes,
// then 120 of the 202 are accepted, which counts as a full disk and gives 61. The error must not
// stop the close from freeing the record and the handle.
TEST_F(FileChannelsTest, ShortWriteAtCloseReleasesTheChannelAndGives61) {
    ASSERT_EQ(open("DORINFO1.DEF", 1, forWriting), 0);
    channels.writeLine(1, bytesOf(200));
    files.inject(shortWriteOf(120).afterSkipping(1));  // the cut goes through
    EXPECT_EQ(errorOf([&] { channels.closeChannels({1}); }), 61);
    EXPECT_EQ(channels.recordOf(1), nullptr);
    EXPECT_EQ(files.openHandleCount(), 0u);
    EXPECT_EQ(files.countCalls(DosCall::close), 1);  // the created handle is the channel's
    EXPECT_EQ(files.contents(doorPath), bytesOf(120));
}

TEST_F(FileChannelsTest, ShortWriteInTheMiddleOfALineClosesTheChannelAtOnce) {
    files.addFile(doorPath, "");
    ASSERT_EQ(open("DORINFO1.DEF", 1, forWriting), 0);
    // A line of 600 characters fills the first block while it is still being put. The cut passes
    // and the block then comes one byte short, 511 of 512, so writeLine itself raises the error
    // and closes the channel. A later closeAll finds nothing left to do, and the count of close
    // calls stays at 1.
    files.inject(shortWriteOf(511).afterSkipping(1));
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, bytesOf(600)); }), 61);
    EXPECT_EQ(channels.recordOf(1), nullptr);
    EXPECT_EQ(files.openHandleCount(), 0u);
    EXPECT_EQ(files.contents(doorPath), bytesOf(511));
    EXPECT_EQ(errorOf([&] { channels.closeAll(); }), 0);
    EXPECT_EQ(files.countCalls(DosCall::close), 1);
}

TEST_F(FileChannelsTest, WriteErrorInTheMiddleOfALineLeavesTheChannelOpen) {
    files.addFile(doorPath, "");
    ASSERT_EQ(open("DORINFO1.DEF", 1, forWriting), 0);
    // The same moment as in the short write above, but DOS reports an error instead of a smaller
    // count. That difference decides the fate of the channel: here it stays open and usable. The
    // extended code 0x21 turns the returned 5 into 70.
    files.inject(failureOf(DosCall::write, DosReply::failure(5)).reporting(0x21).afterSkipping(1));
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, bytesOf(600)); }), 70);
    ASSERT_NE(channels.recordOf(1), nullptr);

    // The failed block is gone and the rest of that line was never put; the end of the
    // run still writes out what came after and closes the file.
    channels.writeLine(1, "NEXT");
    EXPECT_EQ(errorOf([&] { channels.closeAll(); }), 0);
    EXPECT_EQ(channels.recordOf(1), nullptr);
    EXPECT_EQ(files.openHandleCount(), 0u);
    EXPECT_EQ(files.contents(doorPath), "NEXT\r\n");
}

// Numbers 0 and 256 lie just outside the valid range and give the same 52 as a channel that is not
// open. A channel open for reading exists but has the wrong mode, hence 54.
TEST_F(FileChannelsTest, WritingNeedsAChannelOpenForWriting) {
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "X"); }), 52);
    EXPECT_EQ(errorOf([&] { channels.writeLine(0, "X"); }), 52);
    EXPECT_EQ(errorOf([&] { channels.writeLine(256, "X"); }), 52);
    ASSERT_EQ(open("HELD.TXT"), 0);
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "X"); }), 54);
}

TEST_F(FileChannelsTest, CharacterDeviceByNameGetsRawModeAndEveryLineAtOnce) {
    files.addDevice("C:\\BOARD\\AUX", host::deviceinfo::characterDevice | 0x04);
    ASSERT_EQ(open("AUX", 1, forWriting), 0);
    // Raw mode is set by writing back the device's own bits with one added: 164 is 0x80 for a
    // character device, 0x20 for raw mode and the 0x04 the device already had. Losing that last
    // bit would give 160.
    EXPECT_EQ(files.callLog().back(), "setDeviceInformation 5 164");
    channels.writeLine(1,
                       "A\x1a"
                       "B");
    // Ctrl-Z would end the device's input, so it never reaches it; no cut either.
    EXPECT_EQ(files.contents("C:\\BOARD\\AUX"), "AB\r\n");
    // A character device is written with a buffer of one byte, so 'A', 'B', CR and LF make four
    // separate calls. The close adds none, because nothing is left in the buffer.
    EXPECT_EQ(logOf(DosCall::write), std::vector<std::string>(4, "write 5 1"));
    channels.closeAll();
    EXPECT_EQ(files.countCalls(DosCall::write), 4);
}

TEST_F(FileChannelsTest, ShortWritesOnACharacterDeviceByName) {
    // Buffer size 1: one byte short is nothing written.
    files.addDevice("C:\\BOARD\\CON",
                    host::deviceinfo::characterDevice | host::deviceinfo::consoleOutput);
    files.addDevice("C:\\BOARD\\AUX", host::deviceinfo::characterDevice);
    // The failure has to repeat, because a line goes to such a device one byte per call: "X" and
    // its CR LF are three calls, each coming back with nothing written. The device marked as
    // console output is forgiven one missing byte per call, as CONS: is; the other one gives 57
    // and loses its channel.
    files.inject(shortWriteOf(0).everyTime());

    ASSERT_EQ(open("CON", 1, forWriting), 0);
    EXPECT_EQ(errorOf([&] { channels.writeLine(1, "X"); }), 0);
    ASSERT_EQ(open("AUX", 2, forWriting), 0);
    EXPECT_EQ(errorOf([&] { channels.writeLine(2, "X"); }), 57);
    EXPECT_EQ(channels.recordOf(2), nullptr);
}

// The channel is opened for reading here, so raw mode is asked for in that mode as well. By then
// the file is already open, and the handle has to be given back when the setting fails.
TEST_F(FileChannelsTest, RawModeThatCannotBeSetGives57) {
    files.addDevice("C:\\BOARD\\AUX", host::deviceinfo::characterDevice);
    files.inject(failureOf(DosCall::setDeviceInformation, DosReply::failure(1)).reporting(1));
    EXPECT_EQ(open("AUX"), 57);
    EXPECT_EQ(files.openHandleCount(), 0u);
}

// --- Causes ----------------------------------------------------------------------------

// A failed call raises its number with the cause that the services that made the call
// gave for it, asked right after the call: a close made on the way out does not put its
// own in its place.
TEST_F(FileChannelsTest, FailedCallsCarryTheCauseOfTheirServices) {
    struct CauseCase {
        const char* label;
        // Prepares the doubles before the channels exist. The action then runs until one of its
        // calls raises, and number and cause are taken from that error.
        std::function<void(testing::MemoryFileServices&, testing::MemoryDevicePorts&)> breakIt;
        std::function<void(FileChannels&)> action;
        int number;
        std::string cause;
    };
    const auto openDoor = [](FileChannels& c) { c.openChannel(doorPath, 1, noLength, forWriting); };
    // The three bytes of "X" and its CR LF stay buffered after writeLine, so an injected write
    // failure is met inside closeAll, not before.
    const auto writeDoor = [](FileChannels& c) {
        c.openChannel(doorPath, 1, noLength, forWriting);
        c.writeLine(1, "X");
        c.closeAll();
    };
    const auto readHeld = [](FileChannels& c) {
        c.openChannel(heldPath, 1, noLength, forReading);
        c.readByte(1);
    };
    const auto writePrinter = [](FileChannels& c) {
        c.openChannel("LPT1:", 1, noLength, forWriting);
        c.writeLine(1, "X");
    };
    const std::vector<CauseCase> cases = {
        {"open for reading",
         [](auto& files, auto&) {
             files.inject(failureOf(DosCall::open, DosReply::failure(5)).because("open refused"));
         },
         readHeld, 75, "open refused"},
        {"create",
         [](auto& files, auto&) {
             files.inject(failureOf(DosCall::create, DosReply::failure(5))
                              .reporting(5)
                              .because("create refused"));
         },
         openDoor, 75, "create refused"},
        {"read",
         [](auto& files, auto&) {
             files.inject(failureOf(DosCall::read, DosReply::failure(5)).because("read failed"));
         },
         readHeld, 75, "read failed"},
        {"write at the close",
         [](auto& files, auto&) {
             // Skipping one write lets the cut through, so that the data block is what fails.
             files.inject(failureOf(DosCall::write, DosReply::failure(5))
                              .afterSkipping(1)
                              .because("write failed"));
         },
         writeDoor, 75, "write failed"},
        {"short write",
         [](auto& files, auto&) {
             files.inject(shortWriteOf(1).afterSkipping(1).because("disk full"));
         },
         [](FileChannels& c) {
             c.openChannel(doorPath, 1, noLength, forWriting);
             // At 600 characters the line overflows the 512-byte buffer, so the short write
             // happens within writeLine. The close that follows on the way out must not replace
             // the cause.
             c.writeLine(1, std::string(600, 'x'));
         },
         61, "disk full"},
        {"device information, and the close after it",
         [](auto& files, auto&) {
             // Both calls fail here: the device query, and then the close that gives the handle
             // back. The first is the reason for the error, so its text has to be the one
             // reported.
             files.inject(failureOf(DosCall::deviceInformation, DosReply::failure(6))
                              .because("no device information"));
             files.inject(failureOf(DosCall::close, DosReply::failure(6)).because("close"));
         },
         readHeld, 75, "no device information"},
        {"a failure of the double's own has no cause", [](auto&, auto&) {},
         [](FileChannels& c) { c.openChannel("C:\\NONE\\X.TXT", 1, noLength, forReading); }, 76,
         ""},
        {"port open",
         [](auto&, auto& ports) {
             ports.openReply = DosReply::failure(2);
             ports.cause = "no printer";
         },
         writePrinter, 68, "no printer"},
        {"port write, not the files' cause",
         [](auto& files, auto& ports) {
             // Leaves an old cause behind in the file services, by way of a failed open on channel
             // 2, before the printer write fails. The error must then take its text from the
             // ports, which made the failing call.
             files.inject(failureOf(DosCall::open, DosReply::failure(2)).because("stale"));
             ports.writeReply = DosReply::failure(5);
             ports.cause = "printer write failed";
         },
         [](FileChannels& c) {
             EXPECT_EQ(errorOf([&] { c.openChannel(heldPath, 2, noLength, forReading); }), 53);
             c.openChannel("LPT1:", 1, noLength, forWriting);
             c.writeLine(1, "X");
         },
         57, "printer write failed"},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.label);
        testing::MemoryFileServices caseFiles;
        caseFiles.addFile(heldPath, "held\r\n");
        testing::MemoryDevicePorts casePorts;
        c.breakIt(caseFiles, casePorts);
        FileChannels caseChannels(caseFiles, casePorts, console);
        const testing::Raised raised = raisedBy([&] { c.action(caseChannels); });
        EXPECT_EQ(raised.number, c.number);
        EXPECT_EQ(raised.cause, c.cause);
        // A failed read or a refused port write leaves its channel open, so what remains is closed
        // before the doubles go out of scope.
        caseChannels.closeAll();
    }
}

// What the channels refuse of a device without asking the host says which device.
TEST_F(FileChannelsTest, DeviceRefusalsNameTheDevice) {
    struct Case {
        const char* label;
        std::function<void(FileChannels&)> action;
        int number;
        std::string cause;
    };
    // The device is named in upper case with its colon, even where it was opened as "lpt2:". In
    // the rows with two steps the first one has to succeed, and the refusal comes from the second.
    const std::vector<Case> cases = {
        {"a device for writing, opened for reading",
         [](FileChannels& c) { c.openChannel("lpt2:", 1, noLength, forReading); }, 54,
         "LPT2: is a device that cannot be opened for reading"},
        {"the pipe", [](FileChannels& c) { c.openChannel("PIPE:", 1, noLength, forWriting); }, 68,
         "PIPE: is a DOS device that korvade has not"},
        {"a serial port on two channels",
         [](FileChannels& c) {
             c.openChannel("COM2:", 1, noLength, forReading);
             c.openChannel("COM2:", 2, noLength, forWriting);
         },
         55, "COM2: is open on another channel"},
        {"the keyboard's end",
         [](FileChannels& c) {
             c.openChannel("KYBD:", 1, noLength, forReading);
             c.atEnd(1);
         },
         5,
         "KYBD: is a device that tells no end of its data, and a file read to its end cannot "
         "be one"},
        {"the console's end",
         [](FileChannels& c) {
             c.openChannel("CONS:", 1, noLength, forWriting);
             c.atEnd(1);
         },
         54, "CONS: is a device for writing, with no end to test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FileChannels caseChannels(files, ports, console);
        const testing::Raised raised = raisedBy([&] { c.action(caseChannels); });
        EXPECT_EQ(raised.number, c.number);
        EXPECT_EQ(raised.cause, c.cause);
        // The rows share the fixture's ports, so a port that a row opened is closed again before
        // the next row begins.
        caseChannels.closeAll();
    }
}

// --- Reading ---------------------------------------------------------------------------

TEST_F(FileChannelsTest, OneReadCallPerBlockAndEveryByteOnceInOrder) {
    const std::string content = bytesOf(1300);
    files.addFile("C:\\BOARD\\CALLINFO.BBS", content);
    ASSERT_EQ(open("CALLINFO.BBS"), 0);
    EXPECT_EQ(readAll(), content);
    EXPECT_EQ(logOf(DosCall::read), std::vector<std::string>(4, "read 5 512"));
    EXPECT_TRUE(channels.atEnd(1));
    EXPECT_EQ(files.countCalls(DosCall::read), 4);
}

// One read brings in all seven bytes, but delivery stops at the Ctrl-Z and the "CD" behind it is
// never handed out. Replacing the file's contents afterwards shows that the end is kept in the
// channel: neither atEnd nor readByte goes back to the file, and the count stays at one read.
TEST_F(FileChannelsTest, CtrlZEndsAFileForGood) {
    files.addFile("C:\\BOARD\\CALLINFO.BBS",
                  "AB\x1a"
                  "CD\r\n");
    ASSERT_EQ(open("CALLINFO.BBS"), 0);
    EXPECT_EQ(readAll(), "AB");
    EXPECT_TRUE(channels.atEnd(1));
    files.addFile("C:\\BOARD\\CALLINFO.BBS", "more bytes");
    EXPECT_TRUE(channels.atEnd(1));
    EXPECT_FALSE(channels.readByte(1));
    EXPECT_EQ(files.countCalls(DosCall::read), 1);
}

// Asking twice makes sure that the first answer does not change the state of the channel.
TEST_F(FileChannelsTest, EmptyFileIsAtItsEndAtOnce) {
    files.addFile("C:\\BOARD\\CALLINFO.BBS", "");
    ASSERT_EQ(open("CALLINFO.BBS"), 0);
    EXPECT_TRUE(channels.atEnd(1));
    EXPECT_TRUE(channels.atEnd(1));
}

// The end test may have to fetch a block to find its answer, but it must leave the next byte in
// place. Two tests in a row followed by a full read still yield both bytes.
TEST_F(FileChannelsTest, EndTestConsumesNothing) {
    files.addFile("C:\\BOARD\\CALLINFO.BBS", "XY");
    ASSERT_EQ(open("CALLINFO.BBS"), 0);
    EXPECT_FALSE(channels.atEnd(1));
    EXPECT_FALSE(channels.atEnd(1));
    EXPECT_EQ(readAll(), "XY");
    EXPECT_TRUE(channels.atEnd(1));
}

// For a device reached by its file name, Ctrl-Z is an ordinary byte when reading, although the
// same byte is held back when writing to it.
TEST_F(FileChannelsTest, CharacterDeviceByNameDeliversCtrlZ) {
    files.addDevice("C:\\BOARD\\AUX", host::deviceinfo::characterDevice,
                    "A\x1a"
                    "B");
    ASSERT_EQ(open("AUX"), 0);
    EXPECT_EQ(readAll(),
              "A\x1a"
              "B");
}

struct ReadFailureCase {
    const char* label;
    bool characterDevice;
    InjectedFailure failure;
    int expected;
};

// The first and third rows inject the very same failure. On a disk file the extended code 0x20
// turns it into 70; on a character device the extended code is not consulted for the result, and
// 57 comes out.
const ReadFailureCase readFailureCases[] = {
    {"file: sharing violation", false,
     failureOf(DosCall::read, DosReply::failure(5)).reporting(0x20), 70},
    {"file: other error", false, failureOf(DosCall::read, DosReply::failure(5)).reporting(5), 75},
    {"character device: any error", true,
     failureOf(DosCall::read, DosReply::failure(5)).reporting(0x20), 57},
    {"file: critical error", false,
     failureOf(DosCall::read,
               DosReply::fault(CriticalError{host::critical::generalFailure, onDisk})),
     57},
};

TEST_F(FileChannelsTest, ReadFailures) {
    for (const ReadFailureCase& c : readFailureCases) {
        SCOPED_TRACE(c.label);
        testing::MemoryFileServices caseFiles;
        caseFiles.addFile("C:\\IN", "x");
        // Adding a device under the same path makes the name stand for that device instead of the
        // file, so the rest of the loop needs no second path.
        if (c.characterDevice) caseFiles.addDevice("C:\\IN", host::deviceinfo::characterDevice);
        caseFiles.inject(c.failure);
        FileChannels caseChannels(caseFiles, ports, console);
        caseChannels.openChannel("C:\\IN", 1, noLength, forReading);
        EXPECT_EQ(errorOf([&] { caseChannels.readByte(1); }), c.expected);
        // A failed read reports its number but keeps the channel, as a refused write does, and the
        // handle is given back by closeAll.
        EXPECT_NE(caseChannels.recordOf(1), nullptr);
        caseChannels.closeAll();
    }
}

struct EndTestCase {
    const char* label;
    std::string name;
    ChannelMode mode;
    int expected;
};

// For the keyboard, the screen and the printers the kind of device settles the answer, 5, even
// where the channel is open for writing. The console, a disk file and a serial port fall under the
// mode instead and give 54 when open for writing.
const EndTestCase endTestCases[] = {
    {"keyboard", "KYBD:", forReading, 5},
    {"screen", "SCRN:", forWriting, 5},
    {"printer", "LPT2:", forWriting, 5},
    {"console", "CONS:", forWriting, 54},
    {"disk file open for writing", "DORINFO1.DEF", forWriting, 54},
    {"serial port open for writing", "COM1:", forWriting, 54},
};

TEST_F(FileChannelsTest, EndTestOnDevicesAndWritingChannels) {
    for (const EndTestCase& c : endTestCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(open(c.name, 1, c.mode), 0);
        EXPECT_EQ(errorOf([&] { channels.atEnd(1); }), c.expected);
        channels.closeAll();
    }
    EXPECT_EQ(errorOf([&] { channels.atEnd(1); }), 52);
    EXPECT_EQ(errorOf([&] { channels.atEnd(0); }), 52);
}

// A serial port has no length to compare with, so the end test tries to take a byte. One that
// arrives is kept for the next readByte, which is why 'X' is still delivered after the test. No
// byte arriving counts as the end.
TEST_F(FileChannelsTest, SerialPortIsAtItsEndWhenNoByteComes) {
    ports.ports[host::NamedPort::com1].input = "X";
    ASSERT_EQ(open("COM1:"), 0);
    EXPECT_FALSE(channels.atEnd(1));
    EXPECT_EQ(channels.readByte(1), 'X');
    EXPECT_TRUE(channels.atEnd(1));
}

// --- Closing ---------------------------------------------------------------------------

TEST_F(FileChannelsTest, ClosingAChannelThatIsNotOpenDoesNothing) {
    // Closing is lenient where writing is not: an unused channel and even the impossible numbers 0
    // and 256 are passed over, while writeLine raises 52 for them.
    EXPECT_EQ(errorOf([&] { channels.closeChannels({1}); }), 0);
    EXPECT_EQ(errorOf([&] { channels.closeChannels({0, 256, 1}); }), 0);
    EXPECT_TRUE(files.callLog().empty());
}

TEST_F(FileChannelsTest, EmptyListClosesEveryChannel) {
    ASSERT_EQ(open("HELD.TXT", 1), 0);
    ASSERT_EQ(open("DORINFO1.DEF", 7, forWriting), 0);
    channels.writeLine(7, "X");
    // An empty list stands for all open channels, not for none. Channel 7 still has "X" in its
    // buffer, so this also shows that the buffer is written out before the handle is released.
    channels.closeChannels({});
    EXPECT_EQ(channels.recordOf(1), nullptr);
    EXPECT_EQ(channels.recordOf(7), nullptr);
    EXPECT_EQ(files.openHandleCount(), 0u);
    EXPECT_EQ(files.contents(doorPath), "X\r\n");
}

// The last channel number is closed at the end of the run like any other: its file is
// written out and its handle given back.
TEST_F(FileChannelsTest, CloseAllClosesChannel255) {
    ASSERT_EQ(open("DORINFO1.DEF", 255, forWriting), 0);
    channels.writeLine(255, "LAST");
    ASSERT_EQ(open("COM1:", 254), 0);
    channels.closeAll();
    EXPECT_EQ(channels.recordOf(255), nullptr);
    EXPECT_EQ(channels.recordOf(254), nullptr);
    EXPECT_EQ(files.openHandleCount(), 0u);
    EXPECT_EQ(files.contents(doorPath), "LAST\r\n");
    EXPECT_EQ(ports.ports[host::NamedPort::com1].closes, 1);
    // Opening the same number again succeeds, so the closed channel left neither a record nor a
    // hold on the path.
    EXPECT_EQ(open("DORINFO1.DEF", 255, forWriting), 0);
    channels.closeAll();
}

struct CloseFailureCase {
    const char* label;
    InjectedFailure failure;
    int expected;
};

// The line written is three bytes long and stays in the buffer, so the close makes three calls
// that can fail: the cut, the data write and the close itself. The first two rows differ by the
// skip count, which moves the failure from the cut to the data.
const CloseFailureCase closeFailureCases[] = {
    {"the cut fails", failureOf(DosCall::write, DosReply::failure(5)).reporting(0x20), 70},
    {"the last block fails",
     failureOf(DosCall::write, DosReply::failure(5)).reporting(5).afterSkipping(1), 75},
    {"the close call fails", failureOf(DosCall::close, DosReply::failure(5)).reporting(0x21), 70},
    {"the close call fails, no extended error",
     failureOf(DosCall::close, DosReply::failure(6)).reporting(6), 75},
};

TEST_F(FileChannelsTest, FailureWhileClosingStillReleasesTheChannel) {
    for (const CloseFailureCase& c : closeFailureCases) {
        SCOPED_TRACE(c.label);
        testing::MemoryFileServices caseFiles;
        caseFiles.inject(c.failure);
        FileChannels caseChannels(caseFiles, ports, console);
        caseChannels.openChannel("C:\\DOOR.DEF", 1, noLength, forWriting);
        caseChannels.writeLine(1, "X");
        EXPECT_EQ(errorOf([&] { caseChannels.closeChannels({1}); }), c.expected);
        EXPECT_EQ(caseChannels.recordOf(1), nullptr);
        EXPECT_EQ(caseFiles.openHandleCount(), 0u);
        // A failed cut or data write must not keep the close call from being made, and a failed
        // close is not tried again, so each row counts exactly one.
        EXPECT_EQ(caseFiles.countCalls(DosCall::close), 1);  // the created handle's
        // The error is raised once. The channel is gone by then, so a further closeAll has nothing
        // to report.
        EXPECT_EQ(errorOf([&] { caseChannels.closeAll(); }), 0);
    }
}

// --- Critical errors -------------------------------------------------------------------

struct CriticalCase {
    const char* label;
    CriticalError fault;
    // Left empty when the double has no extended code to report; the number then depends on the
    // critical error and its target.
    std::optional<std::uint16_t> extended;
    int expected;
    bool resetsDisks = false;
};

// An extended sharing or lock violation outranks the critical error: "not ready" on a disk would
// be 71, but with 0x20 reported it becomes 70. Write protection also gives 70, yet it alone among
// these rows resets the disks, and not when a lock violation came first. For "not ready" and the
// unrecognised media type the target matters: 71 and 72 on a disk, 24 and 57 on a device.
const CriticalCase criticalCases[] = {
    {"sharing violation comes first", {host::critical::notReady, onDisk}, 0x20, 70},
    {"lock violation comes first", {host::critical::writeProtected, onDisk}, 0x21, 70},
    {"disk write-protected", {host::critical::writeProtected, onDisk}, std::nullopt, 70, true},
    {"device write-protected", {host::critical::writeProtected, onDevice}, std::nullopt, 70, true},
    {"no such unit", {host::critical::unknownUnit, onDisk}, std::nullopt, 68},
    {"printer out of paper", {host::critical::outOfPaper, onDevice}, std::nullopt, 27},
    {"write fault", {host::critical::writeFault, onDisk}, std::nullopt, 25},
    {"disk not ready", {host::critical::notReady, onDisk}, std::nullopt, 71},
    {"disk media type not recognised",
     {host::critical::mediaTypeUnknown, onDisk},
     std::nullopt,
     72},
    {"disk general failure", {host::critical::generalFailure, onDisk}, std::nullopt, 57},
    {"disk sector not found", {0x08, onDisk}, std::nullopt, 57},
    {"device not ready", {host::critical::notReady, onDevice}, std::nullopt, 24},
    {"device media type", {host::critical::mediaTypeUnknown, onDevice}, std::nullopt, 57},
    {"device general failure", {host::critical::generalFailure, onDevice}, std::nullopt, 57},
};

TEST_F(FileChannelsTest, CriticalErrorsWhileClosing) {
    for (const CriticalCase& c : criticalCases) {
        SCOPED_TRACE(c.label);
        testing::MemoryFileServices caseFiles;
        // The cut passes and the critical error strikes the data write. It therefore appears
        // inside closeAll, which still has to release the record and the handle before the error
        // gets out.
        caseFiles.inject(failureOf(DosCall::write, DosReply::fault(c.fault))
                             .reporting(c.extended)
                             .afterSkipping(1));
        FileChannels caseChannels(caseFiles, ports, console);
        caseChannels.openChannel("C:\\DOOR.DEF", 1, noLength, forWriting);
        caseChannels.writeLine(1, "X");
        EXPECT_EQ(errorOf([&] { caseChannels.closeAll(); }), c.expected);
        EXPECT_EQ(caseChannels.recordOf(1), nullptr);
        EXPECT_EQ(caseFiles.openHandleCount(), 0u);
        EXPECT_EQ(caseFiles.countCalls(DosCall::resetDisks), c.resetsDisks ? 1 : 0);
    }
}

}  // namespace
}  // namespace korvade
