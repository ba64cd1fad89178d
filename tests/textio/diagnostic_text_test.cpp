/*
 * Checks that safeDiagnostic keeps printable ASCII and turns any other byte into a backslash, an x
 * and two upper-case hex digits.
 */
#include "textio/diagnostic_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvade {
namespace {

TEST(SafeDiagnostic, EveryByteOutsidePrintableAsciiBecomesItsHexCode) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string safe;
    };
    // The length 5 is spelled out because the bytes begin with a zero, at which the constructor
    // without a length would stop and give an empty string.
    const Case cases[] = {
        {"printable ASCII as it stands", " ~azAZ09:=/", " ~azAZ09:=/"},
        {"a backslash stays", "C:\\DOORS\\DORINFO1.DEF", "C:\\DOORS\\DORINFO1.DEF"},
        {"an escape sequence", "A\x1B[2JB", "A\\x1B[2JB"},
        {"controls, the line ends among them", std::string("\0\t\r\n\x1F", 5),
         "\\x00\\x09\\x0D\\x0A\\x1F"},
        {"delete and code page 437", "\x7F\x80\xC9\xFF", "\\x7F\\x80\\xC9\\xFF"},
        {"UTF-8 is bytes too", "\xC3\xA9", "\\xC3\\xA9"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safeDiagnostic(c.bytes), c.safe);
    }
}

}  // namespace
}  // namespace korvade
