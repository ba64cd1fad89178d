#pragma once

// The sign-on box as the user sees it, written out once for every test and fuzz target
// that checks the console.

#include <string>
#include <string_view>
#include <vector>

namespace korvade::testing {

// The four lines in code page 437, without their line ends: 24 blanks, then a box of
// double lines around 37 characters.
inline std::vector<std::string> signOnLines() {
    const std::string indent(24, ' ');
    const std::string rule(37, '\xCD');
    return {
        indent + "\xC9" + rule + "\xBB",
        indent + "\xBA KORVADE V1.0  from Varnelhollow BBS \xBA",
        indent + "\xBA WILDCAT -> RBBS      (555-010-4477) \xBA",
        indent + "\xC8" + rule + "\xBC",
    };
}

// The four lines as redirected standard output receives them, each ended by CR LF.
inline std::string signOnBytes() {
    std::string bytes;
    for (const std::string& line : signOnLines()) bytes += line + "\r\n";
    return bytes;
}

// The four lines as a UTF-8 terminal shows them, for reading a screen back.
inline std::vector<std::string> signOnRowsShown() {
    struct Glyph {
        char cp437;
        std::string_view utf8;
    };
    constexpr Glyph boxGlyphs[] = {{'\xC9', "╔"}, {'\xBB', "╗"}, {'\xC8', "╚"},
                                   {'\xBC', "╝"}, {'\xCD', "═"}, {'\xBA', "║"}};
    std::vector<std::string> rows;
    for (const std::string& line : signOnLines()) {
        std::string row;
        for (const char byte : line) {
            std::string_view shown(&byte, 1);
            for (const Glyph& glyph : boxGlyphs) {
                if (glyph.cp437 == byte) shown = glyph.utf8;
            }
            row += shown;
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace korvade::testing
