/*
 * Checks how text is made fit for a diagnostic line. Bytes outside printable ASCII become \xNN
 * with two capital hex digits, and a whole line is also held to diagnosticLineBytes. Both tests
 * walk a table of input and exact expected output.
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
    // A backslash is not doubled, so the safe form is for reading and cannot be turned back into
    // bytes for certain. The controls give their length because the text starts with a NUL.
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

// A line longer than a record of the board's log is cut at the longest start of it whose
// safe form, and the "..." that says so, fit the 1000 bytes: never inside a \xNN.
TEST(SafeDiagnosticLine, FitsOneRecordOfTheBoardsLog) {
    const std::string head = "korvade: error 53 on X: ";
    // Gives a line of exactly this many bytes, head included. The count must be at least the
    // head's 24, or the unsigned subtraction wraps.
    const auto filled = [&](std::size_t bytes) {
        return head + std::string(bytes - head.size(), 'p');
    };
    struct Case {
        const char* name;
        std::string line;
        std::string shown;
    };
    // A cut line keeps at most 997 bytes before the mark: 993 + 4 fits, 995 + 4 does not.
    const Case cases[] = {
        {"a short line as it is made safe", head + "\x1B\x1B", head + "\\x1B\\x1B"},
        {"1000 bytes stand whole", filled(1000), filled(1000)},
        {"1001 bytes: 997 and the mark", filled(1001), filled(997) + "..."},
        {"far longer", filled(4000), filled(997) + "..."},
        {"1000 bytes once made safe stand whole", filled(996) + "\xC9", filled(996) + "\\xC9"},
        {"an escape that would end at byte 1001 goes with the cut", filled(997) + "\xC9",
         filled(997) + "..."},
        {"an escape that would pass the mark goes", filled(995) + "\x1B" + "tail",
         filled(995) + "..."},
        {"an escape that fits before the mark stays", filled(993) + "\x1B" + "tail",
         filled(993) + "\\x1B..."},
        {"escapes only", std::string(400, '\x01'),
         [] {
             // 249 escapes take 996 bytes, and 999 with the mark; a 250th would leave no room for
             // it.
             std::string shown;
             for (int i = 0; i < 249; ++i) shown += "\\x01";
             return shown + "...";
         }()},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = safeDiagnosticLine(c.line);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), diagnosticLineBytes);
    }
}

}  // namespace
}  // namespace korvade
