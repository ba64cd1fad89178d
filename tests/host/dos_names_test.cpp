/*
 * Checks how host file names and DOS 8.3 names are matched in both directions. From host to DOS,
 * shortDosName builds the short form, shortensTo compares a typed name with that form, and
 * answerOf grades the match by the role a path component plays. From DOS to host, createdHostName
 * chooses the name a new file gets. The tests pass plain strings, touch no files and share no
 * state, so their order does not matter.
 */
#include "host/dos_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvade::host {
namespace {

struct ShortNameCase {
    const char* name;
    std::string_view hostName;
    // No value means the host name has no DOS form, which is a different result from an empty
    // string.
    std::optional<std::string> dosName;
};

// Eight base bytes are kept, a ninth byte other than a dot gets a dot before it, and three
// extension bytes follow: longdirectoryname gives LONGDIRE, a dot, then CTO. The whole host name
// is still judged, so in verylongname.txt the real dot counts as a second one although it lies
// past the cut.
TEST(ShortDosName, FollowsTheEightThreeRule) {
    const ShortNameCase cases[] = {
        {"short name upper-cased", "board", "BOARD"},
        {"eight three kept", "readme.txt", "README.TXT"},
        {"ninth byte gets a dot", "doorfiles", "DOORFILE.S"},
        {"long name keeps three after the inserted dot", "longdirectoryname", "LONGDIRE.CTO"},
        {"long extension cut to three", "abcdefgh.text", "ABCDEFGH.TEX"},
        {"long base before a dot is a second dot", "verylongname.txt", std::nullopt},
        {"second dot", "my.dir.name", std::nullopt},
        {"leading dot", ".config", std::nullopt},
        {"trailing dot kept", "abc.", "ABC."},
        {"only letters change", "a-b_c~1", "A-B_C~1"},
        {"high bytes kept", "caf\xe9", "CAF\xe9"},
        {"blank is an ordinary byte", "my dir", "MY DIR"},
        {"plus forbidden", "c++", std::nullopt},
        {"comma forbidden", "a,b", std::nullopt},
        {"brackets forbidden", "[x]", std::nullopt},
        {"equals forbidden", "a=b", std::nullopt},
        {"bar forbidden", "a|b", std::nullopt},
        {"quote forbidden", "a\"b", std::nullopt},
        {"control byte forbidden", "a\tb", std::nullopt},
        {"forbidden byte among the dropped ones still counts", "abcdefgh.txt;1", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const ShortNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortDosName(c.hostName), c.dosName);
        // The lookup's comparison follows the same rule without making the name.
        if (!c.dosName) continue;
        std::string lower = *c.dosName;
        // Only A to Z move, by 32, so a byte such as 0xE9 stays the same in both spellings.
        for (char& byte : lower) byte = (byte >= 'A' && byte <= 'Z') ? byte + 32 : byte;
        EXPECT_TRUE(shortensTo(c.hostName, *c.dosName));
        EXPECT_TRUE(shortensTo(c.hostName, lower));
        // One byte less must fail too: abc. shortens to ABC. with its dot, so ABC does not match
        // it. The size is at least 1 here, because the empty host name has no DOS form and was
        // skipped above.
        EXPECT_FALSE(shortensTo(c.hostName, c.dosName->substr(0, c.dosName->size() - 1)));
        EXPECT_FALSE(shortensTo(c.hostName, *c.dosName + "X"));
    }
}

TEST(ShortensTo, NeedsTheWholeShortName) {
    EXPECT_TRUE(shortensTo("node1.conf", "NODE1.CON"));
    EXPECT_TRUE(shortensTo("dropfiles_node1", "DROPFILE.S_N"));
    EXPECT_TRUE(shortensTo("korvade.cfg~", "KORVADE.CFG"));
    EXPECT_FALSE(shortensTo("node1.conf", "NODE1.CONF"));
    EXPECT_FALSE(shortensTo("node1.conf", "NODE1"));
    EXPECT_FALSE(shortensTo("my.dir.name", "MY.DIR"));  // the second dot: no DOS name
    EXPECT_FALSE(shortensTo("abcdefgh.txt;1", "ABCDEFGH.TXT"));
    // Two equal empty strings still do not match, since an empty host name has no short form.
    EXPECT_FALSE(shortensTo("", ""));
}

// How an entry answers to a last component: a name that the 8.3 rule cut takes the
// entry of the cut form and the long one of that 8.3 form alike, so that two of them are
// twins; one typed as it stands prefers its own name.
TEST(AnswerOf, ACutNameTakesItsOwnFormAndTheLongOneAlike) {
    // The typed component is NODE1.CON in each row. Entry node1.config has that short form, so
    // only the role decides whether it answers as byName, as byShortName or not at all.
    const struct {
        const char* hostName;
        Role role;
        Answer answer;
    } cases[] = {
        {"node1.con", Role::lastShortNameToo, Answer::byName},
        {"node1.config", Role::lastShortNameToo, Answer::byShortName},
        {"node1.con", Role::lastCutName, Answer::byName},
        {"node1.config", Role::lastCutName, Answer::byName},
        {"NODE1.CON", Role::lastCutName, Answer::byName},
        {"node1.config", Role::lastByName, Answer::none},
        {"node2.config", Role::lastCutName, Answer::none},
        {".", Role::lastCutName, Answer::none},
        {"node1.config", Role::directory, Answer::byName},
    };
    for (const auto& c : cases) {
        // The same host name appears under several roles, so the trace needs the role's number to
        // identify the row.
        SCOPED_TRACE(std::string(c.hostName) + " as " + std::to_string(static_cast<int>(c.role)));
        EXPECT_EQ(answerOf(c.hostName, "NODE1.CON", c.role), c.answer);
    }
}

TEST(CreatedHostName, LowersOnlyAsciiLetters) {
    EXPECT_EQ(createdHostName("DORINFO1.DEF", nullptr), "dorinfo1.def");
    // The bytes @ and [ lie just outside A to Z, and ` and { just outside a to z, so a range one
    // too wide would change one of them.
    EXPECT_EQ(createdHostName("@[`{Z_~1.\xC4", nullptr), "@[`{z_~1.\xC4");
    EXPECT_EQ(createdHostName("", nullptr), "");
}

// The names whose case the program keeps are made as it gives them, and only those.
TEST(CreatedHostName, TakesTheNameThatKeepsItsCase) {
    // An empty result sends createdHostName back to plain lowering, as DORINFOB.DEF shows.
    const CaseKeptName nodeA = [](std::string_view dosName) -> std::optional<std::string> {
        if (dosName == "DORINFOA.DEF") return "dorinfoA.def";
        return std::nullopt;
    };
    EXPECT_EQ(createdHostName("DORINFOA.DEF", nodeA), "dorinfoA.def");
    EXPECT_EQ(createdHostName("DORINFOB.DEF", nodeA), "dorinfob.def");
    EXPECT_EQ(createdHostName("DORINFO1.DEF", nodeA), "dorinfo1.def");
}

// Both non-letter pairs differ by exactly 32, like a letter and its other case, so folding by that
// bit alone would wrongly make them equal.
TEST(EqualFoldingLetters, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equalFoldingLetters("dorinfo1.def", "DORINFO1.DEF"));
    EXPECT_TRUE(equalFoldingLetters("MiXeD", "mIxEd"));
    EXPECT_FALSE(equalFoldingLetters("caf\xe9", "CAF\xc9"));  // not ASCII: not folded
    EXPECT_FALSE(equalFoldingLetters("a@", "A`"));            // neighbours of the letters
    EXPECT_FALSE(equalFoldingLetters("abc", "abcd"));
}

}  // namespace
}  // namespace korvade::host
