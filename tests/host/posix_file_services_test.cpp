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

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "host/descriptor_io.h"
#include "host/process.h"

namespace korvade::host {
namespace {

namespace fs = std::filesystem;
using korvade::testing::runInChild;

// A scratch directory that is also the working directory while a test runs.
class PosixFileServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousDirectory_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "korvade-host-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::current_path(root_);
        previousUmask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previousUmask_);
        fs::current_path(previousDirectory_);
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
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
    fs::path root_;
    fs::path previousDirectory_;
    mode_t previousUmask_ = 0;
};

struct LookupCase {
    const char* name;
    const char* dosRelative;
    const char* contents;  // nullptr: the open fails with error
    std::uint16_t error;
};

TEST_F(PosixFileServicesTest, FindsNamesExactFoldedThenShortened) {
    // Every directory holds a file WHO that names the directory.
    for (const char* directory : {"Board", "board", "LongDirectoryName", "longdirectoryname",
                                  "doorfile.s", "Doorfiles", "notes", "MIXED", "mixed"}) {
        makeFile(std::string(directory) + "/WHO", directory);
    }
    makeFile("Notes", "a file, not a directory");
    makeFile("board/dorinfo1def", "reached only by an 8.3 name");
    fs::create_directory_symlink("Board", host("link"));

    const LookupCase cases[] = {
        {"exact bytes beat a smaller folded name", "board\\WHO", "board", 0},
        {"folded: the smallest name wins", "BOARD\\WHO", "Board", 0},
        {"exact beats folded on mixed case", "mixed\\WHO", "mixed", 0},
        {"8.3 name of a long directory, smallest wins", "LONGDIRE.CTO\\WHO", "LongDirectoryName",
         0},
        {"folded beats shortened", "DOORFILE.S\\WHO", "doorfile.s", 0},
        {"a file is no directory component", "NOTES\\WHO", "notes", 0},
        {"last component folded", "board\\who", "board", 0},
        {"link to a directory", "LINK\\WHO", "Board", 0},
        {"last component never shortened", "board\\DORINFO1.DEF", nullptr, dos::fileNotFound},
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

TEST_F(PosixFileServicesTest, CreateNamesTheFileAsThePathHoldsIt) {
    fs::create_directory(host("board"));
    const DosReply created = files_.create(dosPath("BOARD\\DORINFO1.DEF"), 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    EXPECT_TRUE(files_.close(created.value).ok());

    EXPECT_TRUE(fs::is_regular_file(host("board/DORINFO1.DEF")));
    EXPECT_FALSE(fs::exists(host("board/dorinfo1.def")));
    EXPECT_EQ(permissions("board/DORINFO1.DEF"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);  // 0666 less the umask 022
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
    EXPECT_EQ(files_.create(dosPath("DOOR.DEF"), 0).error, dos::fileExists);

    EXPECT_EQ(contents("DOOR.DEF"), "keep me");
    EXPECT_EQ(fs::last_write_time(host("DOOR.DEF")), before);
    EXPECT_EQ(permissions("DOOR.DEF"), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(readAll("DOOR.DEF"), "keep me");
}

TEST_F(PosixFileServicesTest, DirectoryIsNoFile) {
    fs::create_directory(host("board"));
    EXPECT_EQ(files_.open(dosPath("BOARD"), Access::readOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.open(dosPath("BOARD"), Access::writeOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.create(dosPath("BOARD"), 0).error, dos::fileExists);
    EXPECT_EQ(files_.create(dosPath("NOWHERE\\FILE"), 0).error, dos::pathNotFound);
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
        PosixFileServices files;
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
        PosixFileServices files;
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
    EXPECT_EQ(fs::file_size(host("DOOR.DEF")), 1000U);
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
            PosixFileServices files;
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

    // A dangling link names no file to open (2); the create that follows refuses it.
    for (const char* name : {"LINK.DEF", "FIFO.DEF", "SOCKET.DEF"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(files_.open(dosPath(name), Access::writeOnly).error, dos::accessDenied);
        EXPECT_EQ(files_.extendedError(), dos::accessDenied);
    }
    EXPECT_EQ(files_.create(dosPath("DANGLING.DEF"), 0).error, dos::accessDenied);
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
        PosixFileServices files;
        const DosReply read = files.open(caller, Access::readOnly);  // found by folded letters
        const DosReply created = files.create(door, 0);
        DIR* directory = openDirectoryListing(listing.c_str());
        if (!read.ok() || !created.ok() || directory == nullptr) return 10;
        if (read.value < 3 || created.value < 3 || ::dirfd(directory) < 3) return 11;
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
        PosixFileServices files;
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
        PosixFileServices files;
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
