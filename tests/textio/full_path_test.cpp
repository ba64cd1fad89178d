/*
 * Checks how a DOS-style name becomes a full path. Most tests hand applyPathRules a name, the
 * default drive C and a current directory, so they need no file system. The others call
 * expandAskingFileSystem on an in-memory file service and read its call log to see which questions
 * were asked. Refusals arrive as RunError: number 64 for a name that breaks a rule, 68 for a
 * relative name whose drive gives no current directory. The tables hold one rule per row, and each
 * row's label or name is traced so that a failure points to it.
 */
#include "textio/full_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/memory_file_services.h"
#include "textio/run_error.h"

namespace korvade {
namespace {

struct PathCase {
    const char* label;
    // A std::string rather than a C string, because one row carries a zero byte in the middle of
    // its name.
    std::string name;
    // An empty string means the root directory, while nullopt means that the drive has no current
    // directory. With "X" the first gives C:\X and the second error 68.
    std::optional<std::string> directory;  // current directory of the name's drive
    std::string expected;                  // the full path, or "error N" when the name is refused
    // Concerns the last component alone, so C:\*\X leaves it false. Refused names leave it false
    // as well.
    bool lastIsPattern = false;
};

// The full path and its pattern mark, or the error number raised.
std::string outcome(std::string_view name, std::optional<std::string_view> directory,
                    bool* lastIsPattern = nullptr) {
    try {
        // The drive 'C' counts only for names that bring none: "\DOOR\X" lands on C:, "D:\X" stays
        // on D:.
        const FullPath made = applyPathRules(name, 'C', directory);
        // Reached only when the name was accepted. After a refusal the caller's variable keeps its
        // old value, so callers must initialise it.
        if (lastIsPattern != nullptr) *lastIsPattern = made.lastIsPattern;
        return made.path;
    } catch (const RunError& e) {
        // Turning the refusal into text lets one expected string per row cover both results.
        // Exceptions of other types pass through and fail the test.
        return "error " + std::to_string(e.number());
    }
}

std::string repeated(char byte, std::size_t count) {
    return std::string(count, byte);
}

// Must stay above pathCases: objects at namespace scope in one source file are initialised in
// order of definition, and the table copies this string while it is built. The same holds for
// longName.
const std::string board = "BOARD";

// Each component adds two bytes, so a count of 62 gives 124. One-byte components are left alone by
// the 8.3 rule, so the full path is exactly three bytes ("C:\") longer than the name.
std::string oneByteComponents(std::size_t count) {
    std::string name;
    for (std::size_t i = 0; i < count; ++i) name += "A\\";
    return name;
}

// From the root, "C:\" and 63 components of one byte fill 129 bytes.
const std::string longName = oneByteComponents(62) + "AB";

// Rules act while the name is read from left to right, which explains the less obvious rows. In
// DORINFO10.DEF the ninth byte, "0", gets a dot put before it, giving DORINFO1.0, and the typed
// dot is then a second one: error 64. The length limit also applies on the way: longName + "C\.."
// would end at 127 bytes, but it passes through 130 and is refused. The zero byte row has a colon
// after the zero, which would be an error if reading went on.
const PathCase pathCases[] = {
    {"relative name gets the current directory", "CALLINFO.BBS", board, "C:\\BOARD\\CALLINFO.BBS"},
    {"letters are upper-cased", "dorinfo1.def", board, "C:\\BOARD\\DORINFO1.DEF"},
    {"the current directory keeps its bytes", "x", "Board\\Doors", "C:\\Board\\Doors\\X"},
    {"root directory gives a single backslash", "X.TXT", "", "C:\\X.TXT"},
    {"current directory ending in a backslash", "X", "BOARD\\", "C:\\BOARD\\X"},
    {"drive alone names the current directory", "c:", board, "C:\\BOARD\\"},
    {"absolute name ignores the current directory", "c:\\door\\x.def", std::nullopt,
     "C:\\DOOR\\X.DEF"},
    {"absolute name without a drive", "\\DOOR\\X", std::nullopt, "C:\\DOOR\\X"},
    {"absolute name on another drive", "D:\\X", std::nullopt, "D:\\X"},
    {"relative name on a drive without a directory", "d:X", std::nullopt, "error 68"},
    {"relative name without a drive, no directory", "X", std::nullopt, "error 68"},
    {"forward slashes stay as typed", "C:/DOOR/x", std::nullopt, "C:/DOOR/X"},
    {"blanks are ordinary bytes", " my file.txt ", board, "C:\\BOARD\\ MY FILE.TXT"},
    {"high bytes are kept", "\x84x\xe1", board, "C:\\BOARD\\\x84X\xe1"},
    {"twelve bytes get a dot before the ninth", "ABCDEFGHIJKL", board, "C:\\BOARD\\ABCDEFGH.IJK"},
    {"extension is cut to three bytes", "ABCDEFGH.TEXT", board, "C:\\BOARD\\ABCDEFGH.TEX"},
    {"bytes after an inserted extension are dropped", "ABCDEFGHIJKLMN", board,
     "C:\\BOARD\\ABCDEFGH.IJK"},
    {"eight bytes and a dot", "ABCDEFGH.", board, "C:\\BOARD\\ABCDEFGH."},
    {"a long directory component is shortened too", "C:\\DOORFILES\\X", std::nullopt,
     "C:\\DOORFILE.S\\X"},
    {"dot after an inserted dot", "DORINFO10.DEF", board, "error 64"},
    {"directory without its closing backslash", "C:\\BOARDCALLINFO.BBS", std::nullopt, "error 64"},
    {"second dot in a component", "A.B.C", board, "error 64"},
    {"dot component is removed", ".\\X", board, "C:\\BOARD\\X"},
    {"dot component inside the path", "C:\\A\\.\\B", std::nullopt, "C:\\A\\B"},
    {"trailing dot component", "C:\\A\\.", std::nullopt, "C:\\A\\"},
    {"dot dot removes the component before it", "C:\\A\\B\\..\\C", std::nullopt, "C:\\A\\C"},
    {"dot dot climbs out of the current directory", "..\\X", "BOARD\\DOORS", "C:\\BOARD\\X"},
    {"trailing dot dot", "C:\\A\\..", std::nullopt, "C:\\"},
    {"dot dot above the root", "C:\\..\\X", std::nullopt, "error 64"},
    {"dot dot from the root directory", "..", "", "error 64"},
    {"dot dot twice above the root", "..\\..\\X", "BOARD", "error 64"},
    {"component starting with a dot", ".PROFILE", board, "error 64"},
    {"three dots", "...", board, "error 64"},
    {"dot then a letter inside the path", "C:\\A\\.B\\C", std::nullopt, "error 64"},
    {"star marks the last component", "*.TXT", board, "C:\\BOARD\\*.TXT", true},
    {"question mark marks the last component", "C:\\A\\X?", std::nullopt, "C:\\A\\X?", true},
    {"pattern in a directory component only", "C:\\*\\X", std::nullopt, "C:\\*\\X"},
    {"zero byte ends the path", std::string("ABC\0:DEF", 8), board, "C:\\BOARD\\ABC"},
    {"control byte", "A\x1f", board, "error 64"},
    {"colon after the drive", "C:\\A:B", std::nullopt, "error 64"},
    {"full path of 129 bytes", longName, "", "C:\\" + longName},
    {"full path of 130 bytes", longName + "C", "", "error 64"},
    {"a path past 129 bytes on its way fails", longName + "C\\..", "", "error 64"},
    {"deep current directory pushes a relative name past 129", "X",
     repeated('D', 8) + "\\" + repeated('E', 8) + "\\" + repeated('F', 110), "error 64"},
    {"current directory alone past 129", "", repeated('D', 130), "error 64"},
};

TEST(FullPathTest, RulesTable) {
    // Adds up as 3 + 124 + 2 = 129. The rows for 129 and 130 bytes test the two sides of the limit
    // only while this holds, so a changed limit stops the test here.
    ASSERT_EQ(("C:\\" + longName).size(), maxFullPathBytes);
    for (const PathCase& c : pathCases) {
        SCOPED_TRACE(c.label);
        // The view points into the table row, which outlives the call.
        const std::optional<std::string_view> directory =
            c.directory ? std::optional<std::string_view>(*c.directory) : std::nullopt;
        // Reset for every row, since outcome leaves it untouched when the name is refused.
        bool lastIsPattern = false;
        EXPECT_EQ(outcome(c.name, directory, &lastIsPattern), c.expected);
        EXPECT_EQ(lastIsPattern, c.lastIsPattern);
    }
}

// A last component that the 8.3 rule changed is marked, since a long host name may then
// be meant as well as the cut one; letters upper-cased, a kept 8.3 name and a cut
// directory on the way leave the mark off.
TEST(FullPathTest, MarksALastComponentThatTheEightThreeRuleCut) {
    const struct {
        const char* name;
        // For example, node1.config becomes NODE1.CON and loses bytes, and dorinfo1def gains a dot
        // as DORINFO1.DEF; both count as cut.
        bool cut;
    } cases[] = {
        {"node1.config", true},
        {"node1.con", false},
        {"NODE1.CON", false},
        {"dorinfo1def", true},
        {"abcdefgh.tex", false},
        {"abcdefgh", false},
        {"c:\\longdirectory\\x", false},
        {"x\\node1.config", true},
        {"node1.config\\x", false},
        {"abcdefgh.", false},
        {"c:\\board\\..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyPathRules(c.name, 'C', "BOARD").lastIsCut, c.cut);
    }
}

TEST(FullPathTest, EveryForbiddenByteIsRefused) {
    // Zero is missing from this list because it ends the path instead of being refused.
    for (const char byte : std::string_view("\"+,:;<=>[]|\x01\x09\x0d\x1a")) {
        // Shown as a number, since control bytes would not be readable in a failure message.
        SCOPED_TRACE(static_cast<int>(byte));
        // Two letters come first so that the colon is not taken as the end of a drive: "A:" would
        // be a drive, "AB:" is a component with a forbidden byte.
        EXPECT_EQ(outcome(std::string("AB") + byte, board), "error 64");
    }
}

TEST(FullPathTest, AsksTheFileSystemOnlyForWhatTheNameLeavesOpen) {
    testing::MemoryFileServices files;
    // Drives are numbered from 1 for A, so 3 is C.
    files.setCurrentDirectory(3, "BOARD");

    EXPECT_EQ(expandAskingFileSystem("x.cfg", files).path, "C:\\BOARD\\X.CFG");
    EXPECT_EQ(files.countCalls(testing::DosCall::currentDrive), 1);
    // The directory request comes last because the name has no drive, and the current drive must
    // be known before its directory can be asked for.
    EXPECT_EQ(files.callLog().back(), "currentDirectory 3");

    EXPECT_EQ(expandAskingFileSystem("C:\\X", files).path, "C:\\X");
    // The counts run over the whole test, so a count still at 1 means that the absolute name with
    // a drive caused no further call.
    EXPECT_EQ(files.countCalls(testing::DosCall::currentDrive), 1);
    EXPECT_EQ(files.countCalls(testing::DosCall::currentDirectory), 1);
}

TEST(FullPathTest, RelativeNameOnADriveThatDoesNotExist) {
    testing::MemoryFileServices files;
    try {
        expandAskingFileSystem("d:door.def", files);
        // Reached only if nothing was thrown; without it, an accepted name would let the test pass
        // unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const RunError& e) {
        EXPECT_EQ(e.number(), 68);
    }
    // The typed drive D, number 4, was asked for, not the current one. This has to be checked
    // before the next expansion can add to the log.
    EXPECT_EQ(files.callLog().back(), "currentDirectory 4");
    // The same drive is accepted here, because an absolute name needs no current directory.
    EXPECT_EQ(expandAskingFileSystem("D:\\DOOR.DEF", files).path, "D:\\DOOR.DEF");
}

TEST(FullPathTest, CurrentDirectoryThatCannotBeHad) {
    testing::MemoryFileServices files;
    // Makes the directory request itself fail with pathNotFound. The caller still sees 68, the
    // number used for a missing drive, and not the DOS error.
    files.inject(testing::failureOf(testing::DosCall::currentDirectory,
                                    host::DosReply::failure(host::dos::pathNotFound)));
    try {
        expandAskingFileSystem("X", files);
        ADD_FAILURE() << "accepted";
    } catch (const RunError& e) {
        EXPECT_EQ(e.number(), 68);
    }
}

// Each refusal names the component as DOS made it and the rule it breaks.
TEST(PathRuleCauses, NameTheComponentAndTheRule) {
    struct CauseCase {
        const char* label;
        std::string name;
        std::string cause;
    };
    // The quoted component stops at the byte that broke the rule: "AB+CD" is reported as "AB+",
    // and ".profile" as ".P", since only the byte after the dot shows that it is neither . nor ...
    // Letters are already upper-cased in the message.
    const CauseCase cases[] = {
        {"a forbidden byte", "\\AB+CD",
         "the component \"AB+\" holds \"+\", a byte that no DOS name "
         "may hold (a control, or one of \" + , : ; < = > [ ] |)"},
        {"a control byte", std::string("\\DIR\\X\x01"),
         "the component \"X\x01\" holds \"\x01\", a byte that no DOS name may hold (a control, or "
         "one of \" + , : ; < = > [ ] |)"},
        {"a second dot", "\\dir\\a.b.c", "the component \"A.B.\" has a second dot"},
        {"a dot after the one the 8.3 rule put in", "\\DORINFO36.DEF",
         "the component \"DORINFO3.6.\" has a second dot: a name holds at most eight bytes "
         "before its dot, so DOS put one before the ninth, \"6\""},
        {"a dot at the start", "\\.profile",
         "the component \".P\" starts with a dot, which only . "
         "and .. may"},
        {"three dots", "\\...", "the component \"...\" starts with a dot, which only . and .. may"},
        {".. above the root", "\\..\\X", "a .. climbs above the root of C:"},
        {"past 129 bytes", "\\" + longName + "C",
         "the full path C:\\" + oneByteComponents(62) +
             "ABC is longer than the 129 bytes of a "
             "DOS path"},
        {"a relative name on a drive without a directory", "E:X",
         "drive E: has no current directory"},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            // No current directory is given, so every name but the last starts with a backslash;
            // otherwise it would be refused for the missing directory before its own rule was
            // reached.
            applyPathRules(c.name, 'C', std::nullopt);
            ADD_FAILURE() << "the name was taken";
        } catch (const RunError& e) {
            EXPECT_EQ(e.cause(), c.cause);
        }
    }
}

}  // namespace
}  // namespace korvade
