#include "posix/posix_file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "posix/descriptor_io.h"
#include "posix/process.h"
#include "posix/steady_clock.h"
#include "support/child_process.h"
#include "support/dos_text.h"
#include "support/scratch_directory.h"
#include "support/step_clock.h"

namespace korvade::host {
namespace {

namespace fs = std::filesystem;
using korvade::testing::runInChild;

// The name whose case is kept here: the door file of node A, as the run keeps it.
std::optional<std::string> doorFileOfNodeA(std::string_view dosName) {
    if (dosName != "DORINFOA.DEF") return std::nullopt;
    return "dorinfoA.def";
}

// Every entry below the scratch directory with its bytes, to see that nothing changed.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string line = entry.path().lexically_relative(root).string();
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            line += '=';
            line.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        tree.push_back(line);
    }
    std::ranges::sort(tree);
    return tree;
}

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
        return korvade::testing::dosPathOnC(root_, relative);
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
    std::string readAll(std::string_view dosRelative, Access access = Access::readOnly) {
        const DosReply opened = files_.open(dosPath(dosRelative), access);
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

    // An existing door file, in doors/, under a name that door kits never search for
    // (searchedFor is the one they do) is rewritten under its own name, with a warning
    // that says how to mend it.
    void expectRewrittenUnderItsName(const std::string& name, const std::string& searchedFor) {
        std::string dosName = name;
        for (char& letter : dosName) letter = static_cast<char>(std::toupper(letter));
        // The create makes new files only; the channels then open the existing one.
        EXPECT_EQ(files_.create(dosPath("DOORS\\" + dosName), 0).error, dos::fileExists);
        const DosReply opened = files_.open(dosPath("DOORS\\" + dosName), Access::writeOnly);
        ASSERT_TRUE(opened.ok());
        writeThrough(opened.value, "");  // the cut
        writeThrough(opened.value, "NEW\r\n");
        EXPECT_TRUE(files_.close(opened.value).ok());
        EXPECT_EQ(treeOf(root_), (std::vector<std::string>{"doors", "doors/" + name + "=NEW\r\n"}));
        EXPECT_EQ(std::vector<std::string>(files_.notices().begin(), files_.notices().end()),
                  std::vector<std::string>{"korvade: warning: the door file written is " +
                                           host("doors/" + name).string() +
                                           ", a name door kits never search for (they search for " +
                                           searchedFor + ", by exact case): remove " + name +
                                           " once, and the next run creates " + searchedFor});
    }

    // C: on the host's root, whatever the environment maps. A lock that another holder
    // keeps is refused after the retry's pauses, and the bound on reading passes, on a
    // clock that takes no time for either.
    korvade::testing::StepClock clock_;
    ReadDeadline deadline_{clock_};
    PosixFileServices files_{DosDrives{}, deadline_, doorFileOfNodeA};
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
            EXPECT_EQ(files_.lastFailure().extendedError, c.error);
            continue;
        }
        ASSERT_TRUE(opened.ok()) << "error " << opened.error;
        files_.close(opened.value);
        EXPECT_EQ(readAll(c.dosRelative), c.contents);
    }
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
        EXPECT_EQ(files_.lastFailure().extendedError, c.error);
        EXPECT_EQ(files_.create(dosPath(c.dosRelative), 0).error, c.error);
        EXPECT_EQ(files_.lastFailure().extendedError, c.error);
    }
    EXPECT_EQ(treeOf(root_), before);
}

struct ShortNameCase {
    const char* name;
    const char* dosRelative;
    const char* byOwnName;  // Access::readOnly; nullptr: the open fails with ownNameError
    std::uint16_t ownNameError;
    const char* shortNameToo;  // Access::readOnlyShortNameToo, likewise
    std::uint16_t shortNameError;
    const char* cutName;  // Access::readOnlyCutName, a name typed long, likewise
    std::uint16_t cutNameError;
};

// A last component answers by the 8.3 form of a long host name only to an open for
// reading that asks for it: a leftover beside a missing fixed name never stands in. A
// name typed long and cut to 8.3 may mean the long entry as well as the cut one: with
// both there, neither is opened.
TEST_F(PosixFileServicesTest, LastComponentAnswersByTheShortFormOnlyWhenAsked) {
    makeFile("board/dorinfo1def", "reached only by an 8.3 name");
    makeFile("board/node1.conf", "long last component");
    makeFile("board/report.text1", "first report");
    makeFile("board/report.text2", "second report");
    makeFile("board/korvade.cfg", "settings");
    makeFile("board/korvade.cfg~", "the editor's backup");
    makeFile("wc1/CALLINFO.BBS~", "the caller before");
    makeFile("wc2/callinfo.bbs-old", "the caller before");
    makeFile("wc3/callinfo.bbs_node2", "the caller of node 2");
    makeFile("cfg/KORVADE.CFG~", "the editor's backup");
    makeFile("sticky/node1.config", "the sysop's settings");
    makeFile("sticky/node1.con", "planted beside them");

    const ShortNameCase cases[] = {
        {"long last component", "board\\NODE1.CON", nullptr, dos::fileNotFound,
         "long last component", 0, "long last component", 0},
        {"a name without a dot", "board\\DORINFO1.DEF", nullptr, dos::fileNotFound,
         "reached only by an 8.3 name", 0, "reached only by an 8.3 name", 0},
        {"long last components that shorten alike", "board\\REPORT.TEX", nullptr, dos::fileNotFound,
         nullptr, dos::accessDenied, nullptr, dos::accessDenied},
        {"a backup that shortens alike does not count", "board\\KORVADE.CFG", "settings", 0,
         "settings", 0, nullptr, dos::accessDenied},
        {"the caller file's backup", "wc1\\CALLINFO.BBS", nullptr, dos::fileNotFound,
         "the caller before", 0, "the caller before", 0},
        {"the caller file kept with a suffix", "wc2\\CALLINFO.BBS", nullptr, dos::fileNotFound,
         "the caller before", 0, "the caller before", 0},
        {"another node's caller file", "wc3\\CALLINFO.BBS", nullptr, dos::fileNotFound,
         "the caller of node 2", 0, "the caller of node 2", 0},
        {"the settings file's backup", "cfg\\KORVADE.CFG", nullptr, dos::fileNotFound,
         "the editor's backup", 0, "the editor's backup", 0},
        {"the cut form planted beside a long name", "sticky\\NODE1.CON", "planted beside them", 0,
         "planted beside them", 0, nullptr, dos::accessDenied},
    };
    for (const ShortNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const struct {
            Access access;
            const char* words;
            const char* expected;
            std::uint16_t error;
        } opens[] = {
            {Access::readOnly, "by its own name", c.byOwnName, c.ownNameError},
            {Access::readOnlyShortNameToo, "by its 8.3 name too", c.shortNameToo, c.shortNameError},
            {Access::readOnlyCutName, "cut from a long name", c.cutName, c.cutNameError},
        };
        for (const auto& [access, words, expected, error] : opens) {
            SCOPED_TRACE(words);
            const DosReply opened = files_.open(dosPath(c.dosRelative), access);
            if (expected == nullptr) {
                EXPECT_EQ(opened.error, error);
                continue;
            }
            ASSERT_TRUE(opened.ok()) << "error " << opened.error;
            files_.close(opened.value);
            EXPECT_EQ(readAll(c.dosRelative, access), expected);
        }
    }
}

// The 8.3 name of a long last component serves reading only: a write never lands on a
// long-named neighbour, and a create makes the file under its own name.
TEST_F(PosixFileServicesTest, LongLastComponentAnswersOnlyForReading) {
    makeFile("etc/node1.conf", "settings of node 1");
    EXPECT_EQ(readAll("ETC\\NODE1.CON", Access::readOnlyShortNameToo), "settings of node 1");

    EXPECT_EQ(files_.open(dosPath("ETC\\NODE1.CON"), Access::writeOnly).error, dos::fileNotFound);
    const DosReply created = files_.create(dosPath("ETC\\NODE1.CON"), 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    files_.close(created.value);
    EXPECT_EQ(contents("etc/node1.conf"), "settings of node 1");
    EXPECT_EQ(contents("etc/node1.con"), "");
    // Now a file answers by its name, and the long one no longer counts, unless the name
    // was typed long: then the two are twins.
    EXPECT_EQ(readAll("ETC\\NODE1.CON", Access::readOnlyShortNameToo), "");
    EXPECT_EQ(files_.open(dosPath("ETC\\NODE1.CON"), Access::readOnlyCutName).error,
              dos::accessDenied);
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

    // A run has one working directory, asked once: another run sees another.
    fs::current_path("/");
    PosixFileServices atTheRoot{DosDrives{}, deadline_};
    EXPECT_EQ(atTheRoot.currentDirectory(3).error, 0);
    EXPECT_EQ(atTheRoot.currentDirectory(3).directory, "");
}

TEST_F(PosixFileServicesTest, RemovedWorkingDirectoryHasNoCurrentDirectory) {
    fs::create_directory(host("gone"));
    fs::current_path(host("gone"));
    fs::remove(host("gone"));
    const DirectoryReply current = files_.currentDirectory(3);
    EXPECT_EQ(current.error, dos::invalidDrive);
    EXPECT_EQ(files_.lastFailure().extendedError, dos::invalidDrive);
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
    // Door kits search for the door file of node 10 as dorinfoA.def, telling the cases
    // apart: a name whose case the run keeps is made as the run gives it.
    const DosReply letter = files_.create(dosPath("DOORS\\DORINFOA.DEF"), 0);
    ASSERT_TRUE(letter.ok()) << "error " << letter.error;
    files_.close(letter.value);
    EXPECT_TRUE(fs::exists(host("Doors/dorinfoA.def")));
}

// An older door file of a letter node, from before the node letter kept its case, is
// still found and rewritten under its own name: no second file beside it.
TEST_F(PosixFileServicesTest, ExistingLowerCaseLetterNodeFileIsRewrittenUnderItsName) {
    makeFile("doors/dorinfoa.def", "older\r\n");
    // Door kits search for dorinfoA.def, by exact case.
    expectRewrittenUnderItsName("dorinfoa.def", "dorinfoA.def");
}

TEST_F(PosixFileServicesTest, ExistingUpperCaseFileIsRewrittenUnderItsName) {
    makeFile("doors/DORINFO1.DEF", "an older and longer door file\r\n");
    expectRewrittenUnderItsName("DORINFO1.DEF", "dorinfo1.def");
    // Read, the same file gives no notice.
    EXPECT_EQ(readAll("DOORS\\DORINFO1.DEF"), "NEW\r\n");
    EXPECT_EQ(files_.notices().size(), 1u);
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
    // The name door kits search for.
    EXPECT_TRUE(files_.notices().empty());
}

TEST_F(PosixFileServicesTest, CreateNeverEmptiesAnExistingFile) {
    makeFile("KEEP.TXT", "made by another run");
    EXPECT_EQ(files_.create(dosPath("KEEP.TXT"), 0).error, dos::fileExists);
    EXPECT_EQ(files_.lastFailure().extendedError, dos::fileExists);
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
    EXPECT_EQ(files_.lastFailure().extendedError, dos::accessDenied);
    EXPECT_EQ(files_.lastFailure().cause,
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
    EXPECT_EQ(files_.lastFailure().cause, host("board").string() + " is a directory, not a file");
    EXPECT_EQ(files_.open(dosPath("BOARD"), Access::writeOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.create(dosPath("BOARD"), 0).error, dos::fileExists);
    EXPECT_EQ(files_.create(dosPath("NOWHERE\\FILE"), 0).error, dos::pathNotFound);
    EXPECT_EQ(files_.lastFailure().cause,
              "no directory in " + root_.string() + " answers to NOWHERE");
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
    PosixFileServices files(DosDrives::fromEnvironment(environment, searchableDirectory),
                            deadline_);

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

// The terminal of standard input and output, by its own name and as /dev/tty; another
// terminal opened by its name is a character device but no console.
TEST_F(PosixFileServicesTest, TerminalOfTheStandardStreamsIsTheConsole) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(master, -1);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string terminal = ::ptsname(master);
    const int otherMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(otherMaster, -1);
    ASSERT_EQ(::grantpt(otherMaster), 0);
    ASSERT_EQ(::unlockpt(otherMaster), 0);
    const auto dosName = [](std::string hostPath) {
        for (char& byte : hostPath) {
            if (byte == '/') byte = '\\';
        }
        return "C:" + hostPath;
    };
    const std::string dosTerminal = dosName(terminal);
    const std::string otherTerminal = dosName(::ptsname(otherMaster));
    const int result = runInChild([&] {
        ::setsid();
        const int slave = ::open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
        if (slave == -1) return 10;
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        PosixFileServices files{DosDrives{}, deadline_};
        for (const std::string& path : {dosTerminal, std::string("C:\\DEV\\TTY")}) {
            const DosReply opened = files.open(path, Access::writeOnly);
            if (!opened.ok()) return 11;
            if (files.deviceInformation(opened.value).value != 0x83) return 12;
            files.close(opened.value);
        }
        const DosReply other = files.open(otherTerminal, Access::writeOnly);
        if (!other.ok()) return 14;
        if (files.deviceInformation(other.value).value != deviceinfo::characterDevice) return 15;
        files.close(other.value);
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        const DosReply opened = files.open("C:\\DEV\\TTY", Access::writeOnly);
        if (files.deviceInformation(opened.value).value != 0x82) return 13;
        return 0;
    });
    ::close(master);
    ::close(otherMaster);
    EXPECT_EQ(result, 0);
}

// A file-size limit stands in for a full disk.
TEST_F(PosixFileServicesTest, FullDiskGivesAShortWrite) {
    const std::string path = dosPath("DOOR.DEF");
    const int result = runInChild([&] {
        prepareProcess();
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        PosixFileServices files{DosDrives{}, deadline_};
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
        PosixFileServices files{DosDrives{}, deadline_};
        // The undefined-behaviour sanitizer checks the first call on the object with a
        // pipe of its own, which it could not make once every descriptor is taken.
        (void)files.lastFailure();
        // Every descriptor up to the limit is taken, so the next listing finds none.
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
        while (::open("/dev/null", O_RDONLY) != -1) {
        }
        if (errno != EMFILE) return 11;
        for (const std::string& path : paths) {
            for (Access access : {Access::readOnly, Access::writeOnly}) {
                if (files.open(path, access).error != dos::tooManyOpenFiles) return 12;
                if (files.lastFailure().extendedError != dos::tooManyOpenFiles) return 13;
            }
            if (files.create(path, 0).error != dos::tooManyOpenFiles) return 14;
            if (files.lastFailure().extendedError != dos::tooManyOpenFiles) return 15;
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
            SteadyClock clock;
            ReadDeadline deadline(clock);
            PosixFileServices files{DosDrives{}, deadline};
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
    ~LockHolder() { letGo(); }
    // Returns once the child has closed the file and ended.
    void letGo() {
        if (releaseFd_ != -1) ::close(releaseFd_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        releaseFd_ = -1;
        child_ = -1;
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
            EXPECT_EQ(files_.lastFailure().extendedError, dos::sharingViolation);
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
    EXPECT_EQ(files_.lastFailure().extendedError, dos::sharingViolation);
}

// A holder that lets go while the open waits in the lock's queue lets it through; one
// that keeps the file refuses it after the 2 s wait, and the open, like the create,
// leaves the file as it was.
TEST_F(PosixFileServicesTest, OpenWaitsForAHolderThatLetsGo) {
    using namespace std::chrono_literals;
    makeFile("DOOR.DEF", "door");
    {
        LockHolder reader(dosPath("DOOR.DEF"), Access::readOnly);
        ASSERT_TRUE(reader.holding());
        std::thread letGoSoon([&reader] {
            std::this_thread::sleep_for(50ms);
            reader.letGo();
        });
        const DosReply opened = files_.open(dosPath("DOOR.DEF"), Access::writeOnly);
        letGoSoon.join();
        ASSERT_TRUE(opened.ok()) << "error " << opened.error;
        files_.close(opened.value);
    }
    const LockHolder reader(dosPath("DOOR.DEF"), Access::readOnly);
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), Access::writeOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.lastFailure().extendedError, dos::sharingViolation);
    EXPECT_EQ(contents("DOOR.DEF"), "door");
    const std::string path = fs::canonical(host("DOOR.DEF")).string();
    EXPECT_EQ(files_.lastFailure().cause,
              path +
                  " stayed locked by another process for 2 s: its flock lock refused the "
                  "exclusive lock korvade takes to write the file; lslocks or fuser " +
                  path + " names the holder");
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
    ASSERT_EQ(korvade::testing::makeSocketFile(host("SOCKET.DEF")), "");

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
        EXPECT_EQ(files_.lastFailure().extendedError, dos::accessDenied);
        EXPECT_EQ(files_.lastFailure().cause,
                  host(name).string() + " is " + kind + ", not a file korvade writes");
    }
    EXPECT_EQ(files_.create(dosPath("DANGLING.DEF"), 0).error, dos::accessDenied);
    EXPECT_EQ(files_.lastFailure().cause,
              host("DANGLING.DEF").string() + " is a symbolic link, not a file korvade writes");
    EXPECT_EQ(files_.create(dosPath("LINK.DEF"), 0).error, dos::accessDenied);
    EXPECT_EQ(contents("outside/SECRET"), "root only");
    EXPECT_FALSE(fs::exists(host("outside/MADE")));
    EXPECT_EQ(readAll("LINK.DEF"), "root only");
}

// Once reading is bounded, nothing reads past the bound: a FIFO's read waits for its
// writer and its bytes for at most the time that is left, and fails as a device that is
// not ready when none came; a device without end and a regular file are refused once the
// time is up. The open itself never waits. The time is the test's clock's, which passes
// by the waits alone.
TEST_F(PosixFileServicesTest, ReadsEndByTheBoundInAll) {
    using namespace std::chrono_literals;
    const CriticalError timedOut{critical::notReady, Target::characterDevice};
    ASSERT_EQ(::mkfifo(host("SILENT.TXT").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(host("FED.TXT").c_str(), 0666), 0);
    makeFile("PLAIN.TXT", std::string(2000, 'x'));
    std::vector<char> block(512);

    files_.boundReading(400ms, "reading the settings file and the caller file");
    const auto start = clock_.now();
    // A FIFO with its writer and its bytes: read at once, and its end when the writer goes.
    const DosReply fed = files_.open(dosPath("FED.TXT"), Access::readOnly);
    ASSERT_TRUE(fed.ok());
    const int writer = ::open(host("FED.TXT").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "AB", 2), 2);
    EXPECT_EQ(files_.read(fed.value, block).value, 2);
    ::close(writer);
    const DosReply end = files_.read(fed.value, block);
    EXPECT_TRUE(end.ok());
    EXPECT_EQ(end.value, 0);
    files_.close(fed.value);
    // A regular file is read while there is time.
    const DosReply plain = files_.open(dosPath("PLAIN.TXT"), Access::readOnly);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(files_.read(plain.value, block).value, 512);

    // A FIFO whose writer never comes: the open does not wait, the read waits until the
    // bound and no longer.
    const DosReply silent = files_.open(dosPath("SILENT.TXT"), Access::readOnly);
    ASSERT_TRUE(silent.ok());
    EXPECT_LT(clock_.now() - start, 300ms);
    EXPECT_EQ(files_.read(silent.value, block).critical, timedOut);
    const auto waited = clock_.now() - start;
    EXPECT_GE(waited, 400ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(files_.lastFailure().extendedError, dos::criticalExtendedBase + critical::notReady);
    EXPECT_EQ(files_.lastFailure().cause,
              "reading the settings file and the caller file may take 400 milliseconds in all, "
              "and this FIFO or pipe sent no byte in that time: its writer never came, or never "
              "wrote");
    files_.close(silent.value);

    // Past the bound, a regular file and a device without end are refused too.
    EXPECT_EQ(files_.read(plain.value, block).critical, timedOut);
    EXPECT_NE(files_.lastFailure().cause.find(", and this file was still being read: "),
              std::string::npos)
        << files_.lastFailure().cause;
    files_.close(plain.value);
    const DosReply zero = files_.open("C:\\DEV\\ZERO", Access::readOnly);
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(files_.read(zero.value, block).critical, timedOut);
    files_.close(zero.value);
}

// A FIFO whose writer wrote and never closed it stops at the bound too, and its cause
// says that bytes came, unlike one whose writer never wrote: a board that hands the caller
// file over so keeps its end of the FIFO open.
TEST_F(PosixFileServicesTest, FifoWhoseWriterNeverClosesSaysItsBytesCame) {
    using namespace std::chrono_literals;
    // Both FIFOs are there before the first lookup, which lists their directory once.
    ASSERT_EQ(::mkfifo(host("HELD.TXT").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(host("QUIET.TXT").c_str(), 0666), 0);
    files_.boundReading(400ms, "reading the settings file and the caller file");
    const DosReply held = files_.open(dosPath("HELD.TXT"), Access::readOnly);
    ASSERT_TRUE(held.ok());
    const int writer = ::open(host("HELD.TXT").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::vector<char> block(512);
    for (const std::string_view sent : {"JOHN SMITH\r\n", "x"}) {
        ASSERT_EQ(::write(writer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        EXPECT_EQ(files_.read(held.value, block).value, sent.size());
    }
    EXPECT_EQ(files_.read(held.value, block).critical,
              (CriticalError{critical::notReady, Target::characterDevice}));
    EXPECT_EQ(files_.lastFailure().cause,
              "reading the settings file and the caller file may take 400 milliseconds in all, "
              "and this FIFO or pipe was still being written: its writer sent 13 bytes and never "
              "closed it, which ends the file");
    files_.close(held.value);
    ::close(writer);
    // The next FIFO, on the handle the first one left, sent nothing of its own.
    const DosReply quiet = files_.open(dosPath("QUIET.TXT"), Access::readOnly);
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(quiet.value, held.value);
    EXPECT_FALSE(files_.read(quiet.value, block).ok());
    EXPECT_TRUE(files_.lastFailure().cause.ends_with(
        "this FIFO or pipe sent no byte in that time: its writer never came, or never wrote"))
        << files_.lastFailure().cause;
    files_.close(quiet.value);
}

// A device without end stops at the bound, read after read; here each read takes a
// millisecond of the test's clock.
TEST_F(PosixFileServicesTest, DeviceWithoutEndStopsAtTheBound) {
    using namespace std::chrono_literals;
    files_.boundReading(300ms, "reading the settings file and the caller file");
    const auto start = clock_.now();
    const DosReply random = files_.open("C:\\DEV\\URANDOM", Access::readOnly);
    ASSERT_TRUE(random.ok());
    std::vector<char> block(1);
    DosReply got;
    long reads = 0;
    while ((got = files_.read(random.value, block)).ok()) {
        ++reads;
        clock_.advance(1ms);
    }
    EXPECT_EQ(got.critical, (CriticalError{critical::notReady, Target::characterDevice}));
    EXPECT_NE(
        files_.lastFailure().cause.find(", and this device was still sending: a device without "
                                        "end, such as /dev/urandom, is no file to read"),
        std::string::npos)
        << files_.lastFailure().cause;
    EXPECT_GT(reads, 0);
    const auto took = clock_.now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    files_.close(random.value);
}

// Without a bound a FIFO's read waits for its writer, however long it takes.
TEST_F(PosixFileServicesTest, WithoutABoundAFifoWaitsForItsWriter) {
    using namespace std::chrono_literals;
    ASSERT_EQ(::mkfifo(host("LATE.TXT").c_str(), 0666), 0);
    const DosReply late = files_.open(dosPath("LATE.TXT"), Access::readOnly);
    ASSERT_TRUE(late.ok());
    std::thread board([&] {
        std::this_thread::sleep_for(200ms);
        const int writer = ::open(host("LATE.TXT").c_str(), O_WRONLY | O_CLOEXEC);
        if (writer < 0) return;
        if (::write(writer, "LATE", 4) != 4) ADD_FAILURE() << "write to the FIFO";
        ::close(writer);
    });
    std::vector<char> block(512);
    EXPECT_EQ(files_.read(late.value, block).value, 4);
    board.join();
    files_.close(late.value);
}

// A door file with a second name is not written: the write would change the file under
// that name too. Nor is it read: the other name may be a file that the run must not read.
TEST_F(PosixFileServicesTest, WritingRefusesAFileWithMoreThanOneName) {
    makeFile("elsewhere/NOTES", "another name for the same file");
    fs::create_hard_link(host("elsewhere/NOTES"), host("DOOR.DEF"));
    EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), Access::writeOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.lastFailure().extendedError, dos::accessDenied);
    EXPECT_TRUE(
        files_.lastFailure().cause.starts_with(host("DOOR.DEF").string() + " has 2 hard links"))
        << files_.lastFailure().cause;
    EXPECT_EQ(files_.create(dosPath("DOOR.DEF"), 0).error, dos::fileExists);
    EXPECT_EQ(contents("elsewhere/NOTES"), "another name for the same file");
    EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), Access::readOnly).error, dos::accessDenied);
    EXPECT_TRUE(
        files_.lastFailure().cause.starts_with(host("DOOR.DEF").string() + " has 2 hard links"))
        << files_.lastFailure().cause;

    fs::remove(host("elsewhere/NOTES"));
    const DosReply opened = files_.open(dosPath("DOOR.DEF"), Access::writeOnly);
    EXPECT_TRUE(opened.ok()) << "error " << opened.error;
    files_.close(opened.value);
}

// No block device is opened by name, for reading either: its bytes would go into the
// door file. The node itself, or a link to it, is refused before any open.
TEST_F(PosixFileServicesTest, ABlockDeviceIsNeverOpened) {
    // The device need not exist: the refusal comes before the open.
    if (::mknod(host("DISK.BBS").c_str(), S_IFBLK | 0600, ::makedev(7, 255)) != 0) {
        GTEST_SKIP() << "a block device node takes root (CAP_MKNOD) to make";
    }
    fs::create_symlink(host("DISK.BBS"), host("LINK.BBS"));
    for (const char* name : {"DISK.BBS", "LINK.BBS"}) {
        SCOPED_TRACE(name);
        for (const Access access : {Access::readOnly, Access::writeOnly}) {
            EXPECT_EQ(files_.open(dosPath(name), access).error, dos::accessDenied);
            EXPECT_EQ(files_.lastFailure().extendedError, dos::accessDenied);
        }
        EXPECT_EQ(files_.open(dosPath(name), Access::readOnly).error, dos::accessDenied);
        EXPECT_NE(
            files_.lastFailure().cause.find("block device, which korvade never opens by name"),
            std::string::npos)
            << files_.lastFailure().cause;
    }
}

constexpr uid_t boardUser = 4242;  // the board's own account
constexpr uid_t otherUser = 4343;  // another account that shares the host

// A link or file given to an account, as that account would have made it.
void giveTo(const fs::path& path, uid_t owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

// A symbolic link is followed only when root owns it, or the user korvade runs as (root
// here), or the owner of what it leads to; each link of a chain is judged in turn.
TEST_F(PosixFileServicesTest, LinksAreFollowedOnlyWhenTheirOwnersCouldHaveWrittenTheTarget) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link owned by another user takes root to make";
    makeFile("secret/SHADOW", "root only");
    fs::permissions(host("secret/SHADOW"), fs::perms::owner_read | fs::perms::owner_write);
    makeFile("bbs/CALLER", "the board's caller");
    makeFile("bbs/doors/WHO", "the board's door directory");
    makeFile("rootdir/WHO", "root's directory");
    for (const char* owned : {"bbs", "bbs/CALLER", "bbs/doors", "bbs/doors/WHO"}) {
        giveTo(host(owned), boardUser);
    }
    fs::create_directory(host("links"));
    const struct Link {
        const char* name;
        std::string target;
        uid_t owner;
    } links[] = {
        {"ROOTS.BBS", host("secret/SHADOW"), 0},
        {"OWN.BBS", host("bbs/CALLER"), boardUser},
        {"ATTACK.BBS", host("secret/SHADOW"), boardUser},
        {"ENVIRON.BBS", "/proc/self/environ", boardUser},
        {"STRANGER.BBS", host("bbs/CALLER"), otherUser},
        {"CHAIN.BBS", "HOP", 0},
        {"HOP", "../secret/SHADOW", boardUser},
        {"OWNCHAIN.BBS", "OWNHOP", boardUser},
        {"OWNHOP", host("bbs/CALLER"), boardUser},
        {"VIAROOT.BBS", "ROOTHOP", boardUser},
        {"ROOTHOP", "../bbs/CALLER", 0},
        {"OWNDIR", host("bbs/doors"), boardUser},
        {"ROOTSDIR", host("rootdir"), 0},
        {"ATTACKDIR", host("rootdir"), boardUser},
    };
    for (const Link& link : links) {
        fs::create_symlink(link.target, host("links") / link.name);
        giveTo(host("links") / link.name, link.owner);
    }
    const std::vector<std::string> before = treeOf(root_);

    const LookupCase cases[] = {
        {"the sysop's own link", "links\\ROOTS.BBS", "root only", 0},
        {"the board user's link to its own file", "links\\OWN.BBS", "the board's caller", 0},
        {"the board user's link to a root-only file", "links\\ATTACK.BBS", nullptr,
         dos::accessDenied},
        {"the board user's link to root's environment", "links\\ENVIRON.BBS", nullptr,
         dos::accessDenied},
        {"another account's link to the board user's file", "links\\STRANGER.BBS", nullptr,
         dos::accessDenied},
        {"the sysop's link to the board user's link to a root-only file", "links\\CHAIN.BBS",
         nullptr, dos::accessDenied},
        {"the board user's chain to its own file", "links\\OWNCHAIN.BBS", "the board's caller", 0},
        {"the board user's link through the sysop's to its own file", "links\\VIAROOT.BBS",
         "the board's caller", 0},
        {"the board user's directory link to its own directory", "links\\OWNDIR\\WHO",
         "the board's door directory", 0},
        {"the sysop's directory link", "links\\ROOTSDIR\\WHO", "root's directory", 0},
        {"the board user's directory link to root's directory", "links\\ATTACKDIR\\WHO", nullptr,
         dos::accessDenied},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Access access : {Access::readOnly, Access::readOnlyShortNameToo}) {
            const DosReply opened = files_.open(dosPath(c.dosRelative), access);
            if (c.contents == nullptr) {
                EXPECT_EQ(opened.error, c.error);
                EXPECT_EQ(files_.lastFailure().extendedError, c.error);
                EXPECT_TRUE(
                    files_.lastFailure().cause.starts_with("symbolic link " + root_.string()))
                    << files_.lastFailure().cause;
                continue;
            }
            ASSERT_TRUE(opened.ok()) << "error " << opened.error;
            files_.close(opened.value);
            EXPECT_EQ(readAll(c.dosRelative, access), c.contents);
        }
    }
    EXPECT_EQ(files_.open(dosPath("links\\ATTACK.BBS"), Access::readOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.lastFailure().cause,
              "symbolic link " + host("links/ATTACK.BBS").string() +
                  " is owned by uid 4242, but what it leads to, " + host("secret/SHADOW").string() +
                  ", is owned by uid 0: korvade (running as uid 0) follows only links owned by "
                  "root, by its own user or by the owner of what they lead to");

    // Through a directory link that the rule refuses, nothing is made or written.
    EXPECT_EQ(files_.open(dosPath("links\\ATTACKDIR\\DORINFO1.DEF"), Access::writeOnly).error,
              dos::accessDenied);
    EXPECT_EQ(files_.create(dosPath("links\\ATTACKDIR\\DORINFO1.DEF"), 0).error, dos::accessDenied);
    EXPECT_EQ(files_.open(dosPath("links\\ATTACKDIR\\WHO"), Access::writeOnly).error,
              dos::accessDenied);
    EXPECT_EQ(treeOf(root_), before);
    // Through the board user's own one, the door file is made where the link leads.
    const DosReply created = files_.create(dosPath("links\\OWNDIR\\DORINFO1.DEF"), 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    EXPECT_TRUE(files_.close(created.value).ok());
    EXPECT_TRUE(fs::is_regular_file(host("bbs/doors/dorinfo1.def")));
}

// A link that the host makes itself, whose text is no path (/proc/self/fd/N of a pipe),
// ends the chain; root owns the link to it, and the process its own descriptors.
TEST_F(PosixFileServicesTest, ALinkToADescriptorOfTheProcessIsFollowed) {
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(pipeEnds[1], "through a pipe", 14), 14);
    ::close(pipeEnds[1]);
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipeEnds[0]), host("STDIN.BBS"));
    EXPECT_EQ(readAll("STDIN.BBS"), "through a pipe");
    ::close(pipeEnds[0]);
}

// The handle of the create is the file just made, locked as an open for writing is.
TEST_F(PosixFileServicesTest, CreatedFileIsWrittenThroughItsOwnLockedHandle) {
    const DosReply created = files_.create(dosPath("DOOR.DEF"), 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    EXPECT_EQ(files_.open(dosPath("DOOR.DEF"), Access::readOnly).error, dos::accessDenied);
    EXPECT_EQ(files_.lastFailure().extendedError, dos::sharingViolation);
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
        EXPECT_EQ(files_.lastFailure().extendedError, dos::sharingViolation);
        // The record lock's holder is this process, which F_OFD_GETLK names.
        EXPECT_NE(files_.lastFailure().cause.find(" stayed locked by process " +
                                                  std::to_string(::getpid()) + " for 2 s"),
                  std::string::npos)
            << files_.lastFailure().cause;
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
        PosixFileServices files{DosDrives{}, deadline_};
        const DosReply read = files.open(caller, Access::readOnly);  // found by folded letters
        const DosReply created = files.create(door, 0);
        const CallResult<int> listed = openAboveStandard(listing.c_str(), O_RDONLY | O_DIRECTORY);
        DirectoryListing directory;
        if (!listed.failed()) directory.read(listed.value);
        if (!read.ok() || !created.ok() || listed.failed() || directory.error() != 0) return 10;
        if (read.value < 3 || created.value < 3 || listed.value < 3) return 11;
        // The listing is still open, so its descriptor is none of these.
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1) return 12;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// Every signal whose default ends or stops the process, as the kernel numbers them: all
// but SIGKILL and SIGSTOP, which cannot be held, and CHLD, CONT, URG and WINCH, which
// are ignored by default.
std::vector<int> signalsThatEndOrStop() {
    std::vector<int> signals;
    for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
        switch (signalNumber) {
            case SIGKILL:
            case SIGSTOP:
            case SIGCHLD:
            case SIGCONT:
            case SIGURG:
            case SIGWINCH:
                continue;
            default:
                signals.push_back(signalNumber);
        }
    }
    return signals;
}

bool stops(int signalNumber) {
    return signalNumber == SIGTSTP || signalNumber == SIGTTIN || signalNumber == SIGTTOU;
}

// A signal that comes between the cut and the close waits until the file is written and
// closed, then acts as it would have: it ends the process, or stops it. The signals that
// the C library keeps for its threads (32 and 33) are sent by the kernel's own call, as
// another process would send them.
TEST_F(PosixFileServicesTest, EverySignalThatCanBeHeldWaitsFromTheCutToTheClose) {
    const std::string path = dosPath("DOOR.DEF");
    for (const int signalNumber : signalsThatEndOrStop()) {
        SCOPED_TRACE(signalNumber);
        makeFile("DOOR.DEF", "the old door file");
        const pid_t child = ::fork();
        if (child == 0) {
            // No core file, and a group of its own, whose parent shares the session, so
            // that a stop signal stops it (an orphaned group would not be stopped).
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setpgid(0, 0);
            ::signal(signalNumber, SIG_DFL);
            PosixFileServices files{DosDrives{}, deadline_};
            const DosReply opened = files.open(path, Access::writeOnly);
            if (!opened.ok()) std::_Exit(10);
            files.write(opened.value, {});
            ::syscall(SYS_tgkill, ::getpid(), ::gettid(), signalNumber);
            const std::string door = "WHOLE\r\n";
            files.write(opened.value, {door.data(), door.size()});
            files.close(opened.value);
            std::_Exit(stops(signalNumber) ? 0 : 11);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        // What the signal found when it acted.
        EXPECT_EQ(contents("DOOR.DEF"), "WHOLE\r\n");
        if (stops(signalNumber)) {
            ASSERT_TRUE(WIFSTOPPED(status)) << status;
            EXPECT_EQ(WSTOPSIG(status), signalNumber);
            ::kill(child, SIGCONT);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), signalNumber);
        }
    }
}

// A file just made is empty until it is written and closed, as a cut one is: a signal
// that comes after the create, before any cut, waits for the close too. A create that
// makes nothing holds nothing.
TEST_F(PosixFileServicesTest, ASignalAfterTheCreateWaitsUntilTheNewFileIsClosed) {
    const std::string path = dosPath("NEW.DEF");
    const int killed = runInChild([&] {
        ::signal(SIGUSR1, SIG_DFL);
        PosixFileServices files{DosDrives{}, deadline_};
        const DosReply created = files.create(path, 0);
        if (!created.ok()) return 10;
        ::raise(SIGUSR1);
        const std::string door = "WHOLE\r\n";
        files.write(created.value, {door.data(), door.size()});
        files.close(created.value);
        return 11;  // never reached: the signal ends the process at the close
    });
    EXPECT_EQ(killed, -SIGUSR1);
    EXPECT_EQ(contents("new.def"), "WHOLE\r\n");  // made under a lower-case name

    const int refused = runInChild([&] {
        PosixFileServices files{DosDrives{}, deadline_};
        if (files.create(path, 0).error != dos::fileExists) return 10;
        sigset_t after;
        ::sigprocmask(SIG_BLOCK, nullptr, &after);
        return sigismember(&after, SIGUSR1) == 0 ? 0 : 11;
    });
    EXPECT_EQ(refused, 0);
}

// Letting go leaves held what was held before the cut, and only that.
TEST_F(PosixFileServicesTest, SignalsHeldBeforeTheCutStayHeldAfterTheClose) {
    makeFile("DOOR.DEF", "the old door file");
    const std::string path = dosPath("DOOR.DEF");
    const int result = runInChild([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        PosixFileServices files{DosDrives{}, deadline_};
        const DosReply opened = files.open(path, Access::writeOnly);
        files.write(opened.value, {});
        sigset_t during;
        ::sigprocmask(SIG_BLOCK, nullptr, &during);
        if (sigismember(&during, SIGUSR1) != 1 || sigismember(&during, SIGTSTP) != 1) return 10;
        files.close(opened.value);
        sigset_t after;
        ::sigprocmask(SIG_BLOCK, nullptr, &after);
        if (sigismember(&after, SIGTERM) != 1) return 11;
        for (const int letGo : {SIGHUP, SIGUSR1, SIGALRM, SIGTSTP, SIGRTMIN}) {
            if (sigismember(&after, letGo) != 0) return 12;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace korvade::host
