#include "posix/dos_drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "posix/posix_file_services.h"
#include "support/scratch_directory.h"
#include "support/step_clock.h"
#include "textio/full_path.h"
#include "textio/run_error.h"

namespace korvade::host {
namespace {

namespace fs = std::filesystem;

// Thirteen directories of eight bytes below a root: "C:\" and these make 120 bytes of
// DOS path, so a file name of nine bytes ends exactly at 129.
const std::string deepDirectories =
    "DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/"
    "DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY";

// A scratch tree of emulator drives, which is also where each case's working
// directory lies:
//   dos_c/          KORVADE.CFG, WC/CALLINFO.BBS, inner/E.TXT, the deep directories,
//                   x\y (one host name holding a backslash) beside x/y/KORVADE.CFG
//   dos_d/          CFG/NODE1.CFG, DOORS/
//   dos_cx/         a sibling whose name begins like dos_c
//   outside/        below no mapped root
//   .dosemu/drive_c/WC/CALLINFO.BBS, a root no DOS name could reach
//   link -> dos_c, a_file
class DosDrivesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousDirectory_ = fs::current_path();
        // A name that DOS keeps as it is, so that the scratch tree's path from / is also
        // a DOS name of exactly this directory, whatever else the temporary directory holds.
        scratch_ = fs::canonical(scratchDirectory_.path());
        makeFile("dos_c/KORVADE.CFG", "c settings");
        makeFile("dos_c/WC/CALLINFO.BBS", "c caller");
        makeFile("dos_c/inner/E.TXT", "e text");
        makeFile("dos_c/inner/sub/KORVADE.CFG", "e settings");
        makeFile("dos_c/" + deepDirectories + "/ABCDE.TXT", "129 bytes");
        makeFile("dos_c/" + deepDirectories + "/ABCDEF.TXT", "130 bytes");
        makeFile("dos_c/x/y/KORVADE.CFG", "another settings file");
        fs::create_directories(at("dos_c/x\\y"));
        fs::create_directories(at("dos_c/tab\there"));
        makeFile("dos_d/CFG/NODE1.CFG", "d settings");
        fs::create_directories(at("dos_d/DOORS"));
        fs::create_directories(at("dos_cx"));
        fs::create_directories(at("outside"));
        makeFile(".dosemu/drive_c/WC/CALLINFO.BBS", "emulator caller");
        fs::create_directory_symlink("dos_c", at("link"));
        makeFile("a_file", "not a directory");
    }
    void TearDown() override { fs::current_path(previousDirectory_); }

    std::string at(std::string_view relative) const { return (scratch_ / relative).string(); }
    void makeFile(const std::string& relative, std::string_view bytes) const {
        fs::create_directories(fs::path(at(relative)).parent_path());
        std::ofstream(at(relative), std::ios::binary) << bytes;
    }

    // The file services of an environment of "NAME=VALUE" entries, judged on the host.
    PosixFileServices filesOf(const std::vector<std::string>& variables) {
        std::vector<const char*> environment;
        for (const std::string& entry : variables) environment.push_back(entry.c_str());
        environment.push_back(nullptr);
        return PosixFileServices(
            DosDrives::fromEnvironment(environment.data(), searchableDirectory), readDeadline_);
    }

    // What a program that opens a DOS name for reading meets: the file's bytes, the
    // error that the full-path rules raise, or the DOS code of the failed open.
    static std::string outcome(PosixFileServices& files, std::string_view name) {
        FullPath fullPath;
        try {
            fullPath = expandAskingFileSystem(name, files);
        } catch (const RunError& e) {
            return "error " + std::to_string(e.number());
        }
        const DosReply opened = files.open(fullPath.path, Access::readOnly);
        if (!opened.ok()) return "dos " + std::to_string(opened.error);
        std::string bytes(64, '\0');
        const DosReply got = files.read(opened.value, bytes);
        files.close(opened.value);
        bytes.resize(got.value);
        return bytes;
    }

    // Usual mappings: C: and D: side by side, E: inside C:.
    std::vector<std::string> usual() const {
        return {"KORVADE_DRIVE_C=" + at("dos_c"), "KORVADE_DRIVE_D=" + at("dos_d"),
                "KORVADE_DRIVE_E=" + at("dos_c/inner")};
    }

    // Below /tmp rather than TMPDIR: with C: on the host's root, the cases that read a
    // relative name on C: reach it by the whole path from /, which must fit in 129 bytes
    // whatever the temporary directory's length.
    const korvade::testing::ScratchDirectory scratchDirectory_{"/tmp/KDXXXXXX"};
    fs::path scratch_;
    fs::path previousDirectory_;
    korvade::testing::StepClock clock_;
    ReadDeadline readDeadline_{clock_};
};

struct OpenCase {
    const char* label;
    std::vector<std::string> variables;
    std::string workingDirectory;  // below the scratch directory
    std::string name;              // as the program is given it
    std::string expected;
};

TEST_F(DosDrivesTest, NamesOnMappedDrives) {
    const std::string c = "KORVADE_DRIVE_C=";
    const std::string scratchOnC = "C:" + scratch_.string();  // the scratch tree from /
    const std::string deep = "dos_c/" + deepDirectories;
    const std::vector<OpenCase> cases = {
        {"mapped C:", usual(), "outside", "C:\\WC\\CALLINFO.BBS", "c caller"},
        {"mapped C:, lower case", usual(), "outside", "c:\\wc\\callinfo.bbs", "c caller"},
        {"mapped D:", usual(), "outside", "D:\\CFG\\NODE1.CFG", "d settings"},
        {"forward slashes", usual(), "outside", "D:/CFG/NODE1.CFG", "d settings"},
        {"relative, inside a mapped root", usual(), "dos_c/WC", "CALLINFO.BBS", "c caller"},
        {"relative, at a mapped root", usual(), "dos_c", "KORVADE.CFG", "c settings"},
        {"nested roots: the deeper is current", usual(), "dos_c/inner/sub", "KORVADE.CFG",
         "e settings"},
        {"nested roots: the deeper drive from its root", usual(), "dos_c/inner/sub", "\\E.TXT",
         "e text"},
        {"nested roots: the outer drive keeps its directory", usual(), "dos_c/inner/sub",
         "C:..\\E.TXT", "e text"},
        {"outside every root: relative", usual(), "outside", "KORVADE.CFG", "error 68"},
        {"outside every root: absolute", usual(), "outside", "C:\\KORVADE.CFG", "c settings"},
        {"relative on a drive that does not hold it", usual(), "dos_c/WC", "D:NODE1.CFG",
         "error 68"},
        {"a sibling that begins like the root is outside it", usual(), "dos_cx", "KORVADE.CFG",
         "error 68"},
        {".. at a mapped root", usual(), "outside", "C:\\..\\dos_c\\KORVADE.CFG", "error 64"},
        {".. above the root of the current directory", usual(), "dos_c", "..\\KORVADE.CFG",
         "error 64"},
        {".. inside a root", usual(), "outside", "C:\\WC\\..\\KORVADE.CFG", "c settings"},
        {"unmapped letter, absolute", usual(), "outside", "F:\\KORVADE.CFG", "dos 3"},
        {"unmapped letter, relative", usual(), "outside", "F:KORVADE.CFG", "error 68"},
        {"C: unmapped is the host's root",
         {},
         "outside",
         scratchOnC + "\\dos_c\\KORVADE.CFG",
         "c settings"},
        {"C: unmapped beside a mapped D:",
         {"KORVADE_DRIVE_D=" + at("dos_d")},
         "dos_c",
         "KORVADE.CFG",
         "c settings"},
        {"D: current within an unmapped C:",
         {"KORVADE_DRIVE_D=" + at("dos_d")},
         "dos_d/DOORS",
         "..\\CFG\\NODE1.CFG",
         "d settings"},
        {"empty value", {c}, "outside", "C:\\KORVADE.CFG", "dos 3"},
        {"empty value: no fall back to the host's root",
         {c},
         "outside",
         scratchOnC + "\\dos_c\\KORVADE.CFG",
         "dos 3"},
        {"empty value: relative names fail too", {c}, "dos_c", "KORVADE.CFG", "dos 3"},
        {"relative value", {c + "dos_c"}, "outside", "C:\\KORVADE.CFG", "dos 3"},
        {"relative value, read where it would lead",
         {c + "dos_c"},
         "",
         "C:\\WC\\CALLINFO.BBS",
         "dos 3"},
        {"missing directory", {c + at("nowhere")}, "outside", "C:\\KORVADE.CFG", "dos 3"},
        {"a file as the root", {c + at("a_file")}, "outside", "C:\\KORVADE.CFG", "dos 3"},
        {"a bad D: leaves C: alone",
         {"KORVADE_DRIVE_D=", c + at("dos_c")},
         "dos_c",
         "KORVADE.CFG",
         "c settings"},
        {"lower-case variable is no drive",
         {"korvade_drive_d=" + at("dos_d")},
         "outside",
         "D:\\CFG\\NODE1.CFG",
         "dos 3"},
        {"two-letter variable is no drive",
         {"KORVADE_DRIVE_DD=" + at("dos_d")},
         "outside",
         "D:\\CFG\\NODE1.CFG",
         "dos 3"},
        {"the first entry of a name wins",
         {"KORVADE_DRIVE_D=" + at("dos_d"), "KORVADE_DRIVE_D=" + at("outside")},
         "outside",
         "D:\\CFG\\NODE1.CFG",
         "d settings"},
        {"hidden root",
         {c + at(".dosemu/drive_c")},
         "outside",
         "C:\\WC\\CALLINFO.BBS",
         "emulator caller"},
        {"root through a link, with a closing slash",
         {c + at("link/")},
         "dos_c/WC",
         "CALLINFO.BBS",
         "c caller"},
        {"129 bytes counted on the DOS path", usual(), deep, "ABCDE.TXT", "129 bytes"},
        {"130 bytes on the DOS path", usual(), deep, "ABCDEF.TXT", "error 64"},
        {"the host path alone is past 129", {}, deep, "ABCDE.TXT", "error 64"},
        {"backslash in the working directory", usual(), "dos_c/x\\y", "KORVADE.CFG", "error 68"},
        {"backslash in the working directory, C: unmapped",
         {},
         "dos_c/x\\y",
         "KORVADE.CFG",
         "error 68"},
        {"backslash in the working directory: absolute names work", usual(), "dos_c/x\\y",
         "C:\\KORVADE.CFG", "c settings"},
        {"control byte in the working directory", usual(), "dos_c/tab\there", "KORVADE.CFG",
         "error 68"},
    };
    ASSERT_EQ(("C:\\" + std::string(deepDirectories.size(), 'x') + "\\ABCDE.TXT").size(),
              maxFullPathBytes);
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::current_path(at(c.workingDirectory));
        PosixFileServices files = filesOf(c.variables);
        EXPECT_EQ(outcome(files, c.name), c.expected);
    }
}

struct CurrentCase {
    const char* label;
    std::vector<std::string> variables;
    std::string workingDirectory;          // below the scratch directory
    char drive;                            // function 19h
    std::optional<std::string> directory;  // function 47h for that drive; below the scratch
                                           // directory when C: is the host's root
};

TEST_F(DosDrivesTest, CurrentDriveAndDirectory) {
    std::string scratchText = scratch_.string().substr(1);
    for (char& byte : scratchText) {
        if (byte == '/') byte = '\\';
    }
    const std::string c = "KORVADE_DRIVE_C=";
    const std::vector<CurrentCase> cases = {
        {"no variable: C: on /", {}, "dos_c/WC", 'C', scratchText + "\\dos_c\\WC"},
        {"mapped C:", usual(), "dos_c/WC", 'C', "WC"},
        {"at the root", usual(), "dos_c", 'C', ""},
        {"nested roots: the deepest", usual(), "dos_c/inner/sub", 'E', "sub"},
        {"mapped D:, C: on /", {"KORVADE_DRIVE_D=" + at("dos_d")}, "dos_d/DOORS", 'D', "DOORS"},
        {"outside every root: C: without a directory", usual(), "outside", 'C', std::nullopt},
        {"a sibling with the root's name as prefix", usual(), "dos_cx", 'C', std::nullopt},
        {"equal roots: the first letter",
         {"KORVADE_DRIVE_Q=" + at("dos_d"), "KORVADE_DRIVE_D=" + at("dos_d")},
         "dos_d",
         'D',
         ""},
        {"a bad C: answers with its root", {c}, "dos_c", 'C', ""},
        {"backslash below the root", usual(), "dos_c/x\\y", 'C', std::nullopt},
    };
    for (const CurrentCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::current_path(at(c.workingDirectory));
        PosixFileServices files = filesOf(c.variables);
        const std::uint8_t drive = files.currentDrive();
        EXPECT_EQ(static_cast<char>('A' + drive), c.drive);
        for (const std::uint8_t number : {std::uint8_t{0}, static_cast<std::uint8_t>(drive + 1)}) {
            const DirectoryReply reply = files.currentDirectory(number);
            if (c.directory) {
                EXPECT_EQ(reply.error, 0);
                EXPECT_EQ(reply.directory, *c.directory);
            } else {
                EXPECT_EQ(reply.error, dos::invalidDrive);
                EXPECT_EQ(files.lastFailure().extendedError, dos::invalidDrive);
            }
        }
    }
}

// The root check alone refuses a value that is no directory that can be searched, so
// that the drive is unusable before any name on it is looked up: a file that anybody
// may run, which root may search as far as its mode goes, included.
TEST_F(DosDrivesTest, TheRootCheckTakesOnlyASearchableDirectory) {
    makeFile("a_program", "#!/bin/sh\n");
    fs::permissions(at("a_program"),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    struct Case {
        const char* name;
        std::string value;
        std::optional<std::string> root;
        std::string refusal;  // why the value is no root, for the warning and the cause
    };
    const Case cases[] = {
        {"a directory", at("dos_c"), at("dos_c"), ""},
        {"a directory through a link", at("link"), at("dos_c"), ""},
        {"a file", at("a_file"), std::nullopt, "not a directory"},
        {"a file that may be run", at("a_program"), std::nullopt, "not a directory"},
        {"a file named with a closing slash", at("a_program") + "/", std::nullopt,
         "not a directory"},
        {"below a file", at("a_file/x"), std::nullopt, "not a directory"},
        {"nothing there", at("nowhere"), std::nullopt, "no such directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DosDrives::CheckedRoot checked = searchableDirectory(c.value);
        EXPECT_EQ(checked.root, c.root.value_or(""));
        EXPECT_EQ(checked.refusal, c.refusal);
        const std::string variable = "KORVADE_DRIVE_D=" + c.value;
        const char* const environment[] = {variable.c_str(), nullptr};
        const DosDrives drives = DosDrives::fromEnvironment(environment, searchableDirectory);
        EXPECT_EQ(drives.hostRoot('D').has_value(), c.root.has_value());
        // An unusable drive answers function 47h with its root, never with nothing.
        EXPECT_EQ(drives.currentDirectory(3, std::nullopt).has_value(), !c.root.has_value());
    }
}

// Function 47h without an answer leaves the reason for the cause of the 68 that follows.
TEST_F(DosDrivesTest, NoCurrentDirectorySaysWhy) {
    struct Case {
        const char* label;
        std::vector<std::string> variables;
        std::string workingDirectory;
        std::uint8_t driveNumber;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"outside every root", usual(), "outside", 3,
         "the working directory " + at("outside") + " is outside C:'s root " + at("dos_c") +
             ", so a name on C: without a directory has none to start from"},
        {"an unmapped drive", usual(), "dos_c", 6,
         "drive F: is not mapped: set KORVADE_DRIVE_F to its host directory"},
        {"a backslash below the root", usual(), "dos_c/x\\y", 3,
         "the working directory " + at("dos_c/x\\y") + " holds a backslash or a control byte " +
             "below C:'s root " + at("dos_c") + ", which no DOS directory name carries"},
        // Without any drive variable C: is the host's root, which the cause says.
        {"a backslash below the host's root",
         {},
         "dos_c/x\\y",
         3,
         "the working directory " + at("dos_c/x\\y") + " holds a backslash or a control byte " +
             "below C:'s root /, which no DOS directory name carries; C: is / because no " +
             "KORVADE_DRIVE_C is set"},
        {"a backslash below the host's root, by a variable",
         {"KORVADE_DRIVE_C=/"},
         "dos_c/x\\y",
         3,
         "the working directory " + at("dos_c/x\\y") + " holds a backslash or a control byte " +
             "below C:'s root /, which no DOS directory name carries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::current_path(at(c.workingDirectory));
        PosixFileServices files = filesOf(c.variables);
        EXPECT_EQ(files.currentDirectory(c.driveNumber).error, dos::invalidDrive);
        EXPECT_EQ(files.lastFailure().cause, c.cause);
    }
}

TEST_F(DosDrivesTest, FilesAreCreatedBelowTheMappedRoot) {
    PosixFileServices files = filesOf(usual());
    const DosReply created = files.create("D:\\DOORS\\DORINFO1.DEF", 0);
    ASSERT_TRUE(created.ok()) << "error " << created.error;
    files.close(created.value);
    EXPECT_TRUE(fs::is_regular_file(at("dos_d/DOORS/dorinfo1.def")));

    PosixFileServices badD = filesOf({"KORVADE_DRIVE_D=" + at("nowhere")});
    EXPECT_EQ(badD.create("D:\\DOORS\\DORINFO2.DEF", 0).error, dos::pathNotFound);
    EXPECT_EQ(badD.open("D:\\DOORS\\DORINFO1.DEF", Access::writeOnly).error, dos::pathNotFound);
    EXPECT_FALSE(fs::exists(at("dos_d/DOORS/DORINFO2.DEF")));
}

// The one pass over the environment finds the drive variables and what the sysop should
// hear of: every name that begins with KORVADE_ in any case and is no drive variable, and
// every drive variable whose value is no root, used or not.
TEST(DosDrivesEnvironment, WarnsOfEveryOwnVariableItCannotUse) {
    const char* const environment[] = {"PATH=/bin",
                                       "KORVADE_DRIVE_D=/ok",
                                       "KORVADE_DIRVE_D=/ok",
                                       "korvade_drive_e=/ok",
                                       "KORVADE_DRIVE_e=/ok",
                                       "KORVADE_DRIVE_DD=/ok",
                                       "KORVADE_",
                                       "KORVADEX=1",
                                       "KORVADE_DRIVE_G=/bad",
                                       "KORVADE_DRIVE_F=ok",
                                       "KORVADE_DRIVE_F=/second",
                                       "KORVADE_DRIVE_H=",
                                       nullptr};
    std::vector<std::string> checked;
    const DosDrives drives = DosDrives::fromEnvironment(environment, [&](const std::string& path) {
        checked.push_back(path);
        return path == "/ok" ? DosDrives::CheckedRoot{"/ok", {}, {}}
                             : DosDrives::CheckedRoot{{}, "no such directory", {}};
    });
    const std::string notRead =
        " is not a variable korvade reads (the drives are KORVADE_DRIVE_A to KORVADE_DRIVE_Z)";
    EXPECT_EQ(drives.warnings(),
              (std::vector<std::string>{
                  "korvade: warning: KORVADE_DIRVE_D" + notRead,
                  "korvade: warning: korvade_drive_e" + notRead,
                  "korvade: warning: KORVADE_DRIVE_e" + notRead,
                  "korvade: warning: KORVADE_DRIVE_DD" + notRead,
                  "korvade: warning: KORVADE_" + notRead,
                  "korvade: warning: KORVADE_DRIVE_F=ok: not an absolute path",
                  "korvade: warning: KORVADE_DRIVE_G=/bad: no such directory",
                  "korvade: warning: KORVADE_DRIVE_H=: not an absolute path (the value is empty)",
              }));
    // Only absolute values reach the host's check.
    EXPECT_EQ(checked, (std::vector<std::string>{"/ok", "/bad"}));
    EXPECT_EQ(drives.hostRoot('D'), std::optional<std::string_view>("/ok"));
    // Why a letter has no root, for the cause of a failure on it.
    EXPECT_EQ(drives.whyNoRoot('f'), "KORVADE_DRIVE_F=ok: not an absolute path");
    EXPECT_EQ(drives.whyNoRoot('G'), "KORVADE_DRIVE_G=/bad: no such directory");
    EXPECT_EQ(drives.whyNoRoot('Q'),
              "drive Q: is not mapped: set KORVADE_DRIVE_Q to its host directory");
    EXPECT_EQ(drives.whyNoRoot('1'), "1: is no drive: the drives are A: to Z:");

    // Without any variable of its own the pass finds nothing to say.
    const char* const plain[] = {"PATH=/bin", "HOME=/root", "K=1", nullptr};
    EXPECT_TRUE(DosDrives::fromEnvironment(plain, searchableDirectory).warnings().empty());
}

}  // namespace
}  // namespace korvade::host
