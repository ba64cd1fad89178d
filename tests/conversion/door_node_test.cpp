#include "conversion/door_node.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/dos_name_rules.h"

namespace korvade {
namespace {

// The middle part of each expected cause. It brings its own colon and semicolon, so the pieces
// joined before and after it must not add them.
constexpr std::string_view nodeRange = ": nodes are 1 to 9, A to Z, or 10 to 35; ";

// Door kits search for dorinfoA.def for node 10 with a match that tells the cases apart:
// the node letter of a door file stays upper case, and only there.
TEST(CreatedHostName, KeepsTheNodeLetterOfADoorFileUpperCase) {
    struct Case {
        std::string_view dosName;
        std::string_view hostName;
    };
    const Case cases[] = {
        {"DORINFOA.DEF", "dorinfoA.def"},
        {"DORINFOZ.DEF", "dorinfoZ.def"},
        {"dorinfoa.def", "dorinfoA.def"},
        {"DorInfoq.Def", "dorinfoQ.def"},
        {"DORINFO9.DEF", "dorinfo9.def"},  // a digit node has no case
        {"DORINFO_.DEF", "dorinfo_.def"},  // the neighbours of the letters are no letters
        {"DORINFO@.DEF", "dorinfo@.def"},
        {"DORINFO[.DEF", "dorinfo[.def"},
        {"DORINFO\xC4.DEF", "dorinfo\xC4.def"},
        {"DORINFOA.DE", "dorinfoa.de"},  // another name: lower case throughout
        {"DORINFOA.DEX", "dorinfoa.dex"},
        {"DORINFOA", "dorinfoa"},
        {"XORINFOA.DEF", "xorinfoa.def"},
        {"DORINFA.DEF", "dorinfa.def"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dosName);
        EXPECT_EQ(host::createdHostName(c.dosName, caseKeptDoorFileName), c.hostName);
    }
}

// Each cause says what the node makes, why no door opens it, and which line to change.
TEST(NodeRuleCause, NamesTheNodeTheRuleAndItsLine) {
    struct Case {
        const char* name;
        std::string node;
        NodeSource source;
        std::size_t callerLines;
        std::string cause;
    };
    const Case cases[] = {
        {"past the letters", "36", NodeSource::settings, 40,
         "node 36 makes DORINFO36.DEF, which is no 8.3 name" + std::string(nodeRange) +
             "the node is settings line 6"},
        {"from caller line 35", "36", NodeSource::callerForZero, 40,
         "node 36 makes DORINFO36.DEF, which is no 8.3 name" + std::string(nodeRange) +
             "settings line 6 is 0, so the node is caller line 35"},
        {"one byte no name holds", "+", NodeSource::callerForEmpty, 40,
         "node + makes DORINFO+.DEF, which is no DOS file name" + std::string(nodeRange) +
             "settings line 6 is empty, so the node is caller line 35"},
        {"a separator", "..\\X", NodeSource::settings, 40,
         "node ..\\X makes DORINFO..\\X.DEF, which leaves the door directory" +
             std::string(nodeRange) + "the node is settings line 6"},
        {"empty caller line 35", "", NodeSource::callerForZero, 40,
         "the node is empty, which makes DORINFO.DEF, a name no door looks for" +
             std::string(nodeRange) + "settings line 6 is 0, so the node is caller line 35, " +
             "which is empty"},
        {"a caller file of 31 lines", "", NodeSource::callerForEmpty, 31,
         "the node is empty, which makes DORINFO.DEF, a name no door looks for" +
             std::string(nodeRange) +
             "settings line 6 is empty, so the node is caller line 35, and the caller file " +
             "has only 31 lines"},
        {"a caller file of one line", "", NodeSource::callerForZero, 1,
         "the node is empty, which makes DORINFO.DEF, a name no door looks for" +
             std::string(nodeRange) + "settings line 6 is 0, so the node is caller line 35, " +
             "and the caller file has only 1 line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nodeRuleCause(c.node, c.source, c.callerLines), c.cause);
    }
}

}  // namespace
}  // namespace korvade
