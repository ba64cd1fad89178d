#include "host/posix_file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/descriptor_io.h"
#include "host/process.h"
#include "support/child_process.h"
#include "support/scratch_directory.h"

namespace korvade::host {
namespace {

namespace fs = std::filesystem;
using korvade::testing::runInChild;

// A scratch directory that is also the working directory while a test runs.
class PosixFileServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousDirectory_ = fs::current_path();
        fs::current_path(root_);
        previousUmask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previousUmask_);
        fs::current_path(previousDirectory_);
    }

    // The DOS full path of a name below the scratch directory, whose own components
    // keep their host bytes (they are found by the exact rule).
    std::string dosPath(std::string_view relative) const {
        std::string path = "C:" + root_.string() + "\\" + std::string(relative);
        for (char& byte : path) {
            if (byte == '/') byte = '\\';
        }
        return path;
    }
    fs::path host(std::string_view relative) const { return root_ / relative; }

    void makeFile(std::string_view relative, std::string_view bytes) const {
        fs::create_directories(host(relative).parent_path());
        std::ofstream(host(relative), std::ios::binary) << bytes;
    }
    std::string contents(std::string_view relative) const {
        std::ifstream in(host(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::perms permissions(std::string_view relative) const {
        return fs::status(host(relative)).permissions();
    }

    // The whole file through the services, read in blocks as the channels do.
    std::string readAll(std::string_view dosRelative) {
        const DosReply opened = files_.open(dosPath(dosRelative), Access::readOnly);
        EXPECT_TRUE(opened.ok()) << "error " << opened.error;
        if (!opened.ok()) return {};
        std::string bytes;
        std::vector<char> block(512);
        for (;;) {
            const DosReply got = files_.read(opened.value, block);
            if (!got.ok() || got.value == 0) break;
            bytes.append(block.data(), got.value);
        }
        EXPECT_TRUE(files_.close(opened.value).ok());
        return bytes;
    }

    void writeThrough(Handle handle, std::string_view bytes) {
        const DosReply written = files_.write(handle, {bytes.data(), bytes.size()});
        ASSERT_TRUE(written.ok());
        ASSERT_EQ(written.value, bytes.size());
    }

    PosixFileServices files_{DosDrives{}};  // C: on the host's root, whatever the environment maps
    const korvade::testing::ScratchDirectory scratch_{
        korvade::testing::ScratchDirectory::inTemporaryDirectory("korvade-host-")};
    const fs::path root_ = scratch_.path();
    fs::path previousDirectory_;
    mode_t previousUmask_ = 0;
};

struct LookupCase {
    const char* name;
    const char* dosRelative;
    const char* contents;  // nullptr: the open fails with error
    std::uint16_t error;
};

// A DOS name reaches a host entry only when exactly one entry of its directory answers.
TEST_F(PosixFileServicesTest, FindsANameOnlyWhenOneEntryAnswers) {
    // Every directory holds a file WHO that names the directory.
    for (const char* directory :
         {"board", "Twin", "twin", "MIXED", "mixed", "LongDirectoryName", "dropfiles_node1",
          "dropfiles_node2", "doorfile.s", "doorfiles", "notes", "gone"}) {
        makeFile(std::string(directory) + "/WHO", directory);
    }
    makeFile("Notes", "a file, not a directory");
    fs::create_symlink("nowhere", host("Gone"));
    fs::create_directory_symlink("board", host("link"));
    makeFile("board/dorinfo1def", "reached only by an 8.3 name");
    makeFile("board/node1.conf", "long last component");
    makeFile("board/report.text1", "first report");
    makeFile("board/report.text2", "second report");
    makeFile("board/korvade.cfg", "settings");
    makeFile("board/korvade.cfg~", "the editor's backup");
    makeFile("files/DORINFO1.DEF", "upper-case twin");
    makeFile("files/dorinfo1.def", "lower-case twin");
    makeFile("files/CALLINFO.BBS", "exact twin");
    makeFile("files/CallInfo.bbs", "folded twin");

    const LookupCase cases[] = {
        {"directory folded", "BOARD\\WHO", "board", 0},
        {"directory exact", "board\\WHO", "board", 0},
        {"directory case twins", "TWIN\\WHO", nullptr, dos::pathNotFound},
        {"directory exact beside folded", "MIXED\\WHO", nullptr, dos::pathNotFound},
        {"8.3 name of a long directory", "LONGDIRE.CTO\\WHO", "LongDirectoryName", 0},
        {"long directories that shorten alike", "DROPFILE.S_N\\WHO", nullptr, dos::pathNotFound},
        {"directory folded beside a shortened one", "DOORFILE.S\\WHO", nullptr, dos::pathNotFound},
        {"a file answers to no directory component", "NOTES\\WHO", "notes", 0},
        {"a dangling link answers to no directory component", "GONE\\WHO", "gone", 0},
        {"link to a directory", "LINK\\WHO", "board", 0},
        {"last component folded", "board\\who", "board", 0},
        {"last component case twins", "files\\DORINFO1.DEF", nullptr, dos::accessDenied},
        {"last component exact beside folded", "files\\CALLINFO.BBS", nullptr, dos::accessDenied},
        {"long last component by its 8.3 name", "board\\NODE1.CON", "long last component", 0},
        {"8.3 name of a name without a dot", "board\\DORINFO1.DEF", "reached only by an 8.3 name",
         0},
        {"long last components that shorten alike", "board\\REPORT.TEX", nullptr,
         dos::accessDenied},
        {"a backup that shortens alike does not count", "board\\KORVADE.CFG", "settings", 0},
        {"missing file", "board\\MISSING.TXT", nullptr, dos::fileNotFound},
        {"missing directory", "NOWHERE\\WHO", nullptr, dos::pathNotFound},
        {"file used as a directory", "board\\WHO\\X", nullptr, dos::pathNotFound},
        {"empty directory component", "board\\\\WHO", nullptr, dos::pathNotFound},
        {"forward slash separates too", "board/WHO", "board", 0},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DosReply opened = files_.open(dosPath(c.dosRelative), Access::readOnly);
        if (c.contents == nullptr) {
            EXPECT_EQ(opened.error, c.error);
            EXPECT_EQ(files_.extendedError(), c.error);
            continue;
        }
        ASSERT_TRUE(opened.ok()) << "error " << opened.error;
        files_.close(opened.value);
        EXPECT_EQ(readAll(c.dosRelative), c.contents);
    }
}

// Every entry below the scratch directory with its bytes, to see that nothing changed.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string line = entry.path().lexically_relative(root).string();
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            line += "=" + std::string(std::istreambuf_iterator<char>(in), {});
        }
        tree.push_back(line);
    }
    std::ranges::sort(tree);
    return tree;
}

// An ambiguous name is refused before a file is opened for writing or made.
TEST_F(PosixFileServicesTest, AmbiguousNameChangesNothingForWritingOrCreating) {
    makeFile("Doors/OLD.DEF", "old");
    makeFile("doors/OLD.DEF", "old");
    makeFile("dropfiles_node1/OLD.DEF", "old");
    makeFile("dropfiles_node2/OLD.DEF", "old");
    makeFile("files/DORINFO1.DEF", "upper");
    makeFile("files/dorinfo1.def", "lower");
    makeFile("files/DORINFO2.DEF", "exact");
    makeFile("files/DorInfo2.Def", "folded");
    const std::vector<std::string> before = treeOf(root_);

    const LookupCase cases[] = {
        {"directory case twins", "DOORS\\DORINFO1.DEF", nullptr, dos::pathNotFound},
        {"directories that shorten alike", "DROPFILE.S_N\\DORINFO1.DEF", nullptr,
         dos::pathNotFound},
        {"last component case twins", "FILES\\DORINFO1.DEF", nullptr, dos::accessDenied},
        {"last component exact beside folded", "FILES\\DORINFO2.DEF", nullptr, dos::accessDenied},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(files_.open(dosPath(c.dosRelative), Access::writeOnly).error, c.error);
        EXPECT_EQ(files_.extendedError(), c.error);
        EXPECT_EQ(files_.create(dosPath(c.dosRelative), 0).error, c.error);
        EXPECT_EQ(files_.extendedError(), c.error);
    }
    EXPECT_EQ(treeOf(root_), before);
}

// The 8.3 name of a long last component serves reading only: a write never lands on a
// long-named neighbour, and a create makes the file under its own name.
TEST_F(PosixFileServicesTest, LongLastComponentAnswersOnlyForReading) {
    makeFile("etc/node1.conf", "settings of node 1");
    EXPECT_EQ(readAll("ETC\\NODE1.CON"), "settings of node 1");

    EXPECT_EQ(files_.open(dosPath("ETC\\NODE1.CON"), Access::writeOnly).error, dos::fileNotFound);
    const DosReply created = files_.create(dosPath("ETC\\NODE1.CON"), 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    files_.close(created.value);
    EXPECT_EQ(contents("etc/node1.conf"), "settings of node 1");
    EXPECT_EQ(contents("etc/node1.con"), "");
    // Now a file answers by its name, and the long one no longer counts.
    EXPECT_EQ(readAll("ETC\\NODE1.CON"), "");
}

// The paths of one run go through the same directories, which are then not looked up
// again; each path still reaches its own file.
TEST_F(PosixFileServicesTest, PathsOfOneRunReachTheirOwnFiles) {
    for (const char* directory : {"board", "boards", "board/sub"}) {
        makeFile(std::string(directory) + "/WHO", directory);
    }
    EXPECT_EQ(readAll("BOARD\\WHO"), "board");
    EXPECT_EQ(readAll("BOARDS\\WHO"), "boards");
    EXPECT_EQ(readAll("BOARD\\SUB\\WHO"), "board/sub");
    EXPECT_EQ(readAll("board/WHO"), "board");
    EXPECT_EQ(files_.open(dosPath("BOARD\\NOPE\\WHO"), Access::readOnly).error, dos::pathNotFound);
    EXPECT_EQ(readAll("BOARD\\SUB\\WHO"), "board/sub");

    // An open for writing that finds no file expects the create of that name next; a call
    // between them, or the create of another name, goes its own way.
    EXPECT_EQ(files_.open(dosPath("BOARD\\FIRST.DEF"), Access::writeOnly).error, dos::fileNotFound);
    const DosReply null = files_.open("C:\\DEV\\NULL", Access::writeOnly);
    ASSERT_TRUE(null.ok()) << "error " << null.error;
    files_.close(null.value);
    EXPECT_EQ(files_.open(dosPath("BOARD\\FIRST.DEF"), Access::writeOnly).error, dos::fileNotFound);
    const DosReply created = files_.create(dosPath("BOARD\\SECOND.DEF"), 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    files_.close(created.value);
    EXPECT_TRUE(fs::exists(host("board/second.def")));
    EXPECT_FALSE(fs::exists(host("board/first.def")));
}

// The process is in its working directory: a relative name reaches it whatever other
// entries answer to its name, while the same directory named as a DOS name is looked up.
TEST_F(PosixFileServicesTest, WorkingDirectoryNeedsNoLookup) {
    makeFile("Board/WHO", "Board");
    makeFile("board/WHO", "board");
    EXPECT_EQ(files_.open(dosPath("Board\\WHO"), Access::readOnly).error, dos::pathNotFound);

    fs::current_path(host("Board"));
    const DirectoryReply current = files_.currentDirectory(0);
    ASSERT_EQ(current.error, 0);
    // As the channels make the full path of the relative name WHO.
    const std::string relative = "C:\\" + current.directory + "\\WHO";
    ASSERT_EQ(relative, dosPath("Board\\WHO"));
    EXPECT_EQ(readAll("Board\\WHO"), "Board");
    EXPECT_EQ(files_.open(dosPath("BOARD\\WHO"), Access::readOnly).error, dos::pathNotFound);
}

TEST_F(PosixFileServicesTest, OnlyDriveCExists) {
    makeFile("FILE.TXT", "x");
    EXPECT_EQ(files_.currentDrive(), 2);
    for (const std::string& path : {std::string("D:\\X"), std::string("A:\\X"),
                                    std::string("D") + dosPath("FILE.TXT").substr(1)}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(files_.open(path, Access::readOnly).error, dos::pathNotFound);
        EXPECT_EQ(files_.create(path, 0).error, dos::pathNotFound);
    }
    for (std::uint8_t drive : {1, 2, 4, 26}) {
        SCOPED_TRACE(static_cast<int>(drive));
        EXPECT_EQ(files_.currentDirectory(drive).error, dos::invalidDrive);
    }
}

TEST_F(PosixFileServicesTest, CurrentDirectoryIsTheWorkingDirectory) {
    fs::create_directories(host("sub/Deeper"));
    fs::current_path(host("sub/Deeper"));
    std::string expected = (root_ / "sub/Deeper").string().substr(1);
    for (char& byte : expected) {
        if (byte == '/') byte = '\\';
    }
    const DirectoryReply current = files_.currentDirectory(3);
    EXPECT_EQ(current.error, 0);
    EXPECT_EQ(current.directory, expected);
    EXPECT_EQ(files_.currentDirectory(0).directory, expected);  // 0: the current drive

    fs::current_path("/");
    EXPECT_EQ(files_.currentDirectory(3).error, 0);
    EXPECT_EQ(files_.currentDirectory(3).directory, "");
}

TEST_F(PosixFileServicesTest, RemovedWorkingDirectoryHasNoCurrentDirectory) {
    fs::create_directory(host("gone"));
    fs::current_path(host("gone"));
    fs::remove(host("gone"));
    const DirectoryReply current = files_.currentDirectory(3);
    EXPECT_EQ(current.error, dos::invalidDrive);
    EXPECT_EQ(files_.extendedError(), dos::invalidDrive);
}

// Doors on the host look for a lower-case drop file; the directories on the path keep
// their names.
TEST_F(PosixFileServicesTest, CreatedFileGetsALowerCaseName) {
    fs::create_directory(host("Doors"));
    const DosReply created = files_.create(dosPath("DOORS\\DORINFO1.DEF"), 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    EXPECT_TRUE(files_.close(created.value).ok());

    EXPECT_EQ(treeOf(root_), (std::vector<std::string>{"Doors", "Doors/dorinfo1.def="}));
    EXPECT_EQ(permissions("Doors/dorinfo1.def"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);  // 0666 less the umask 022
    // Only ASCII letters change.
    const DosReply other = files_.create(dosPath("DOORS\\\xC4Z_1.DEF"), 0);
    ASSERT_TRUE(other.ok()) << "error " << other.error;
    files_.close(other.value);
    EXPECT_TRUE(fs::exists(host("Doors/\xC4z_1.def")));
}

TEST_F(PosixFileServicesTest, ExistingUpperCaseFileIsRewrittenUnderItsName) {
    makeFile("doors/DORINFO1.DEF", "an older and longer door file\r\n");
    // The create makes new files only; the channels then open the existing one.
    EXPECT_EQ(files_.create(dosPath("DOORS\\DORINFO1.DEF"), 0).error, dos::fileExists);
    const DosReply opened = files_.open(dosPath("DOORS\\DORINFO1.DEF"), Access::writeOnly);
    ASSERT_TRUE(opened.ok());
    writeThrough(opened.value, "");  // the cut
    writeThrough(opened.value, "NEW\r\n");
    EXPECT_TRUE(files_.close(opened.value).ok());

    EXPECT_EQ(treeOf(root_), (std::vector<std::string>{"doors", "doors/DORINFO1.DEF=NEW\r\n"}));
}

TEST_F(PosixFileServicesTest, ExistingLowerCaseFileIsRewrittenUnderItsName) {
    makeFile("board/dorinfo1.def", "an older and longer door file\r\n");
    EXPECT_EQ(files_.create(dosPath("BOARD\\DORINFO1.DEF"), 0).error, dos::fileExists);
    EXPECT_EQ(contents("board/dorinfo1.def"), "an older and longer door file\r\n");

    const DosReply opened = files_.open(dosPath("BOARD\\DORINFO1.DEF"), Access::writeOnly);
    ASSERT_TRUE(opened.ok());
    writeThrough(opened.value, "");  // the cut
    writeThrough(opened.value, "NEW\r\n");
    EXPECT_TRUE(files_.close(opened.value).ok());

    EXPECT_EQ(contents("board/dorinfo1.def"), "NEW\r\n");
    EXPECT_FALSE(fs::exists(host("board/DORINFO1.DEF")));
}

TEST_F(PosixFileServicesTest, CreateNeverEmptiesAnExistingFile) {
    makeFile("KEEP.TXT", "made by another run");
    EXPECT_EQ(files_.create(dosPath("KEEP.TXT"), 0).error, dos::fileExists);
    EXPECT_EQ(files_.extendedError(), dos::fileExists);
    EXPECT_EQ(contents("KEEP.TXT"), "made by another run");
}

TEST_F(PosixFileServicesTest, ZeroByteWriteCutsAtThePosition) {
    makeFile("DOOR.DEF", "0123456789");
    fs::permissions(host("DOOR.DEF"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const DosReply opened = files_.open(dosPath("DOOR.DEF"), Access::writeOnly);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(contents("DOOR.DEF"), "0123456789");  // opening changes nothing
    writeThrough(opened.value, "abc");
    writeThrough(opened.value, "");
    EXPECT_TRUE(files_.close(opened.value).ok());

    EXPECT_EQ(contents("DOOR.DEF"), "abc");
    EXPECT_EQ(permissions("DOOR.DEF"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The test runs as root here, whom the kernel would let write any file.
TEST_F(PosixFileServicesTest, ReadOnlyFileRefusesWritingForEveryone) {
    makeFile("DOOR.DEF", "keep me");
    fs::permissions(host("DOOR.DEF"), fs::perms::owner_read | fs::perms::group_read);
    const auto before = fs::last_write_time(host("DOOR.DEF"));

    EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), Access::writeOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.extendedError(), dos::accessDenied);
    EXPECT_EQ(files_.failureCause(),
              host("DOOR.DEF").string() +
                  " is read-only (mode 0440): korvade writes no file that nobody may write, not "
                  "even as root");
    EXPECT_EQ(files_.create(dosPath("DOOR.DEF"), 0).error, dos::fileExists);

    EXPECT_EQ(contents("DOOR.DEF"), "keep me");
    EXPECT_EQ(fs::last_write_time(host("DOOR.DEF")), before);
    EXPECT_EQ(permissions("DOOR.DEF"), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(readAll("DOOR.DEF"), "keep me");
}

TEST_F(PosixFileServicesTest, DirectoryIsNoFile) {
    fs::create_directory(host("board"));
    EXPECT_EQ(files_.open(dosPath("BOARD"), Access::readOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.failureCause(), host("board").string() + " is a directory, not a file");
    EXPECT_EQ(files_.open(dosPath("BOARD"), Access::writeOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.create(dosPath("BOARD"), 0).error, dos::fileExists);
    EXPECT_EQ(files_.create(dosPath("NOWHERE\\FILE"), 0).error, dos::pathNotFound);
    EXPECT_EQ(files_.failureCause(), "no directory in " + root_.string() + " answers to NOWHERE");
}

TEST_F(PosixFileServicesTest, ReadBringsAtMostTheCountAskedFor) {
    makeFile("CALLINFO.BBS", std::string(700, 'x'));
    const DosReply opened = files_.open(dosPath("CALLINFO.BBS"), Access::readOnly);
    ASSERT_TRUE(opened.ok());
    std::vector<char> block(512);
    EXPECT_EQ(files_.read(opened.value, block).value, 512);
    EXPECT_EQ(files_.read(opened.value, block).value, 188);
    const DosReply end = files_.read(opened.value, block);
    EXPECT_TRUE(end.ok());
    EXPECT_EQ(end.value, 0);
    files_.close(opened.value);
}

TEST_F(PosixFileServicesTest, DevicesByNameAndDiskFiles) {
    const DosReply null = files_.open("C:\\DEV\\NULL", Access::writeOnly);
    ASSERT_TRUE(null.ok());
    const DosReply information = files_.deviceInformation(null.value);
    ASSERT_TRUE(information.ok());
    EXPECT_EQ(information.value, deviceinfo::characterDevice);
    EXPECT_TRUE(
        files_.setDeviceInformation(null.value, information.value | deviceinfo::rawMode).ok());
    EXPECT_EQ(files_.deviceInformation(null.value).value, deviceinfo::characterDevice);
    writeThrough(null.value, "");  // no cut on a device
    writeThrough(null.value, "line\r\n");
    files_.close(null.value);

    makeFile("FILE.TXT", "x");
    const DosReply file = files_.open(dosPath("FILE.TXT"), Access::readOnly);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(files_.deviceInformation(file.value).value, 2);  // drive C, no device bit
    files_.close(file.value);
}

// The device information of a file is the number of the drive it was opened through.
TEST_F(PosixFileServicesTest, DiskFileTellsTheDriveItWasOpenedThrough) {
    makeFile("board/CALLINFO.BBS", "caller");
    const std::string driveD = "KORVADE_DRIVE_D=" + root_.string();
    const std::string driveZ = "KORVADE_DRIVE_Z=" + host("board").string();
    const char* const environment[] = {driveD.c_str(), driveZ.c_str(), nullptr};
    PosixFileServices files(DosDrives::fromEnvironment(environment, searchableDirectory));

    struct Case {
        const char* name;
        std::string fullPath;
        Access access;
        std::uint16_t information;
    };
    const Case cases[] = {
        {"C: on the host's root", dosPath("board\\CALLINFO.BBS"), Access::readOnly, 2},
        {"D: for reading", "D:\\BOARD\\CALLINFO.BBS", Access::readOnly, 3},
        {"Z: for writing", "Z:\\CALLINFO.BBS", Access::writeOnly, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DosReply opened = files.open(c.fullPath, c.access);
        ASSERT_TRUE(opened.ok()) << "error " << opened.error;
        EXPECT_EQ(files.deviceInformation(opened.value).value, c.information);
        files.close(opened.value);
    }
    const DosReply created = files.create("Z:\\DORINFO1.DEF", 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    EXPECT_EQ(files.deviceInformation(created.value).value, 25);
    files.close(created.value);
}

// The terminal of standard input and output, by its own name and as /dev/tty.
TEST_F(PosixFileServicesTest, TerminalOfTheStandardStreamsIsTheConsole) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(master, -1);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string terminal = ::ptsname(master);
    std::string dosTerminal = "C:" + terminal;
    for (char& byte : dosTerminal) {
        if (byte == '/') byte = '\\';
    }
    const int result = runInChild([&] {
        ::setsid();
        const int slave = ::open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
        if (slave == -1) return 10;
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        PosixFileServices files{DosDrives{}};
        for (const std::string& path : {dosTerminal, std::string("C:\\DEV\\TTY")}) {
            const DosReply opened = files.open(path, Access::writeOnly);
            if (!opened.ok()) return 11;
            if (files.deviceInformation(opened.value).value != 0x83) return 12;
            files.close(opened.value);
        }
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        const DosReply opened = files.open("C:\\DEV\\TTY", Access::writeOnly);
        if (files.deviceInformation(opened.value).value != 0x82) return 13;
        return 0;
    });
    ::close(master);
    EXPECT_EQ(result, 0);
}

// A file-size limit stands in for a full disk.
TEST_F(PosixFileServicesTest, FullDiskGivesAShortWrite) {
    const std::string path = dosPath("DOOR.DEF");
    const int result = runInChild([&] {
        prepareProcess();
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        PosixFileServices files{DosDrives{}};
        const DosReply created = files.create(path, 0);
        if (!created.ok()) return 11;
        files.close(created.value);
        const DosReply opened = files.open(path, Access::writeOnly);
        if (!opened.ok()) return 12;
        const std::string block(1536, 'x');
        const DosReply first = files.write(opened.value, {block.data(), block.size()});
        if (!first.ok() || first.value != 1000) return 13;
        const DosReply second = files.write(opened.value, {block.data(), 512});
        if (!second.ok() || second.value != 0) return 14;
        return files.close(opened.value).ok() ? 0 : 15;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fs::file_size(host("door.def")), 1000U);
}

// A listing that finds no descriptor left is "no handle left", whichever way the file
// is opened, and whether the directory is on the way or holds the file.
TEST_F(PosixFileServicesTest, ListingWithoutADescriptorLeftIsNoHandleLeft) {
    makeFile("board/CALLINFO.BBS", "caller");
    const std::string paths[] = {dosPath("BOARD\\CALLINFO.BBS"), dosPath("board\\CALLINFO.BBS")};
    const int result = runInChild([&] {
        PosixFileServices files{DosDrives{}};
        // The undefined-behaviour sanitizer checks the first call on the object with a
        // pipe of its own, which it could not make once every descriptor is taken.
        files.extendedError();
        // Every descriptor up to the limit is taken, so the next listing finds none.
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
        while (::open("/dev/null", O_RDONLY) != -1) {
        }
        if (errno != EMFILE) return 11;
        for (const std::string& path : paths) {
            for (Access access : {Access::readOnly, Access::writeOnly}) {
                if (files.open(path, access).error != dos::tooManyOpenFiles) return 12;
                if (files.extendedError() != dos::tooManyOpenFiles) return 13;
            }
            if (files.create(path, 0).error != dos::tooManyOpenFiles) return 14;
            if (files.extendedError() != dos::tooManyOpenFiles) return 15;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(contents("board/CALLINFO.BBS"), "caller");
}

// A child process holds the file open through the services until told to let go.
class LockHolder {
  public:
    LockHolder(const std::string& path, Access access) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            PosixFileServices files{DosDrives{}};
            const char answer = files.open(path, access).ok() ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char ignored = 0;
            (void)!::read(release[0], &ignored, 1);
            std::_Exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char answer = 0;
        holding_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() {
        if (releaseFd_ != -1) ::close(releaseFd_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    bool holding() const { return holding_; }

  private:
    pid_t child_ = -1;
    int releaseFd_ = -1;
    bool holding_ = false;
};

TEST_F(PosixFileServicesTest, WriterExcludesEveryOtherOpen) {
    makeFile("DOOR.DEF", "door");
    {
        const LockHolder writer(dosPath("DOOR.DEF"), Access::writeOnly);
        ASSERT_TRUE(writer.holding());
        for (Access access : {Access::readOnly, Access::writeOnly}) {
            SCOPED_TRACE(static_cast<int>(access));
            EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), access).error, dos::accessDenied);
            EXPECT_EQ(files_.extendedError(), dos::sharingViolation);
        }
        // The create leaves the existing file alone.
        EXPECT_EQ(files_.create(dosPath("DOOR.DEF"), 0).error, dos::fileExists);
        EXPECT_EQ(contents("DOOR.DEF"), "door");
    }
    const DosReply opened = files_.open(dosPath("DOOR.DEF"), Access::writeOnly);
    EXPECT_TRUE(opened.ok());
    files_.close(opened.value);
}

TEST_F(PosixFileServicesTest, ReadersShareButKeepWritersOut) {
    makeFile("CALLINFO.BBS", "caller");
    const LockHolder reader(dosPath("CALLINFO.BBS"), Access::readOnly);
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(readAll("CALLINFO.BBS"), "caller");
    EXPECT_EQ(files_.open(dosPath("CALLINFO.BBS"), Access::writeOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.extendedError(), dos::sharingViolation);
}

// A sysop's script takes part with flock(1), which holds the lock the same way.
TEST_F(PosixFileServicesTest, LockTakenByAScriptIsRespected) {
    makeFile("DOOR.DEF", "door");
    const int fd = ::open(host("DOOR.DEF").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), Access::readOnly).error, dos::accessDenied);
    ::close(fd);
    const DosReply opened = files_.open(dosPath("DOOR.DEF"), Access::readOnly);
    EXPECT_TRUE(opened.ok());
    files_.close(opened.value);
}

// A file written is the entry itself: a link there, even a dangling one, a FIFO or a
// socket is refused with access denied, and nothing behind it changes. Reading still
// follows a link.
TEST_F(PosixFileServicesTest, WritingRefusesLinksAndSpecialFiles) {
    makeFile("outside/SECRET", "root only");
    fs::create_symlink(host("outside/SECRET"), host("LINK.DEF"));
    fs::create_symlink(host("outside/MADE"), host("DANGLING.DEF"));
    ASSERT_EQ(::mkfifo(host("FIFO.DEF").c_str(), 0666), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = host("SOCKET.DEF").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listener);

    // A dangling link names no file to open (2); the create that follows refuses it. The
    // cause says what stands there.
    const std::pair<const char*, const char*> refused[] = {
        {"LINK.DEF", "a symbolic link"},
        {"FIFO.DEF", "a FIFO (a named pipe)"},
        {"SOCKET.DEF", "a socket"},
    };
    for (const auto& [name, kind] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(files_.open(dosPath(name), Access::writeOnly).error, dos::accessDenied);
        EXPECT_EQ(files_.extendedError(), dos::accessDenied);
        EXPECT_EQ(files_.failureCause(),
                  host(name).string() + " is " + kind + ", not a file korvade writes");
    }
    EXPECT_EQ(files_.create(dosPath("DANGLING.DEF"), 0).error, dos::accessDenied);
    EXPECT_EQ(files_.failureCause(),
              host("DANGLING.DEF").string() + " is a symbolic link, not a file korvade writes");
    EXPECT_EQ(files_.create(dosPath("LINK.DEF"), 0).error, dos::accessDenied);
    EXPECT_EQ(contents("outside/SECRET"), "root only");
    EXPECT_FALSE(fs::exists(host("outside/MADE")));
    EXPECT_EQ(readAll("LINK.DEF"), "root only");
}

// The handle of the create is the file just made, locked as an open for writing is.
TEST_F(PosixFileServicesTest, CreatedFileIsWrittenThroughItsOwnLockedHandle) {
    const DosReply created = files_.create(dosPath("DOOR.DEF"), 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), Access::readOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.extendedError(), dos::sharingViolation);
    writeThrough(created.value, "");
    writeThrough(created.value, "NEW\r\n");
    EXPECT_TRUE(files_.close(created.value).ok());
    EXPECT_EQ(readAll("DOOR.DEF"), "NEW\r\n");
}

// A POSIX record lock (fcntl, lockf) meets the open-file-description lock of the open.
// Any close of the file in this process lets a record lock go, so each is taken anew.
TEST_F(PosixFileServicesTest, RecordLockOfAnotherProgramIsRespected) {
    makeFile("DOOR.DEF", "door");
    struct Case {
        const char* name;
        short type;
        Access access;
    };
    const Case cases[] = {
        {"write lock refuses a reader", F_WRLCK, Access::readOnly},
        {"write lock refuses a writer", F_WRLCK, Access::writeOnly},
        {"read lock refuses a writer", F_RDLCK, Access::writeOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(host("DOOR.DEF").c_str(), O_RDWR | O_CLOEXEC);
        struct flock region {};
        region.l_type = c.type;
        region.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &region), 0);
        EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), c.access).error, dos::accessDenied);
        EXPECT_EQ(files_.extendedError(), dos::sharingViolation);
        ::close(fd);
    }
    const int fd = ::open(host("DOOR.DEF").c_str(), O_RDONLY | O_CLOEXEC);
    struct flock region {};
    region.l_type = F_RDLCK;
    region.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &region), 0);
    const DosReply reader = files_.open(dosPath("DOOR.DEF"), Access::readOnly);
    EXPECT_TRUE(reader.ok());
    files_.close(reader.value);
    ::close(fd);
}

// With the standard descriptors closed and nothing to fill them, every file and listing
// is opened from 3 up, and 0 to 2 stay closed.
TEST_F(PosixFileServicesTest, DescriptorsStayOffTheStandardStreams) {
    makeFile("board/CALLINFO.BBS", "caller");
    const std::string caller = dosPath("BOARD\\CALLINFO.BBS");
    const std::string door = dosPath("BOARD\\DORINFO1.DEF");
    const std::string listing = host("board").string();
    const int result = runInChild([&] {
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        PosixFileServices files{DosDrives{}};
        const DosReply read = files.open(caller, Access::readOnly);  // found by folded letters
        const DosReply created = files.create(door, 0);
        const DirectoryListing directory(listing.c_str());
        if (!read.ok() || !created.ok() || directory.error() != 0) return 10;
        if (read.value < 3 || created.value < 3) return 11;
        // The listing is still open, so its descriptor is none of these.
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1) return 12;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// A hang-up between the cut and the close waits until the file is written and closed,
// then ends the process as it would have. A signal held before stays held.
TEST_F(PosixFileServicesTest, TerminatingSignalsWaitFromTheCutToTheClose) {
    makeFile("DOOR.DEF", "the old door file");
    const std::string path = dosPath("DOOR.DEF");
    const int hungUp = runInChild([&] {
        PosixFileServices files{DosDrives{}};
        const DosReply opened = files.open(path, Access::writeOnly);
        if (!opened.ok()) return 10;
        files.write(opened.value, {});
        ::raise(SIGHUP);
        const std::string door = "WHOLE\r\n";
        files.write(opened.value, {door.data(), door.size()});
        files.close(opened.value);
        return 11;  // never reached: the hang-up ends the process at the close
    });
    EXPECT_EQ(hungUp, -SIGHUP);
    EXPECT_EQ(contents("DOOR.DEF"), "WHOLE\r\n");

    const int heldBefore = runInChild([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        PosixFileServices files{DosDrives{}};
        const DosReply opened = files.open(path, Access::writeOnly);
        files.write(opened.value, {});
        files.close(opened.value);
        sigset_t now;
        ::sigprocmask(SIG_BLOCK, nullptr, &now);
        if (sigismember(&now, SIGTERM) != 1) return 10;
        return sigismember(&now, SIGHUP) == 0 ? 0 : 11;
    });
    EXPECT_EQ(heldBefore, 0);
}

}  // namespace
}  // namespace korvade::host
