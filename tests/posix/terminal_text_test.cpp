/*
 * Pins down the text a terminal is sent for each byte value, and the two choices around it:
 * whether TERM names a terminal that takes control sequences, and which character set a locale
 * name stands for. Tables give the expected result for chosen inputs. Loops over all 256 byte
 * values then check what must hold for every byte, above all that none comes out as a control.
 */
#include "posix/terminal_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace korvade::host {
namespace {

struct GlyphCase {
    unsigned char byte;
    const char* glyph;
};

TEST(Cp437Glyph, ShowsEveryByteAsItsCodePage437Glyph) {
    const GlyphCase cases[] = {
        {0xC9, "╔"}, {0xCD, "═"},      {0xBB, "╗"}, {0xBA, "║"}, {0xC8, "╚"}, {0xBC, "╝"},
        {0x1B, "←"}, {0x01, "☺"},      {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x08, "◘"},
        {0x0A, "◙"}, {0x0D, "♪"},      {0x7F, "⌂"}, {0x00, " "}, {0x20, " "}, {'A', "A"},
        {'~', "~"},  {0x80, "Ç"},      {0x9B, "¢"}, {0xB0, "░"}, {0xDB, "█"}, {0xE1, "ß"},
        {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const GlyphCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(cp437Glyph(c.byte), c.glyph);
    }
}

TEST(Cp437Glyph, NoByteReachesTheTerminalAsAControl) {
    std::set<std::string_view> seen;
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::string_view glyph = cp437Glyph(static_cast<unsigned char>(byte));
        ASSERT_FALSE(glyph.empty());
        for (const char part : glyph) {
            const auto value = static_cast<unsigned char>(part);
            // In UTF-8 the bytes of a glyph beyond ASCII are all 0x80 or higher, so these two
            // checks can fail only on a plain ASCII control.
            EXPECT_GE(value, 0x20);
            EXPECT_NE(value, 0x7F);
            // C1 controls (U+0080 to U+009F) would start with 0xC2 0x80..0x9F.
        }
        // The no-break space expected for byte 0xFF is 0xC2 0xA0 and just passes; U+009B, 0xC2
        // 0x9B, would fail.
        EXPECT_FALSE(glyph.size() == 2 && static_cast<unsigned char>(glyph[0]) == 0xC2 &&
                     static_cast<unsigned char>(glyph[1]) < 0xA0);
        // Only byte 0 shares its glyph, the blank, with byte 32.
        if (byte != 0) {
            // insert() reports false for a glyph that is already in the set. Byte 0 is left out
            // because its blank would make byte 32 fail.
            EXPECT_TRUE(seen.insert(glyph).second) << "glyph shown for two bytes";
        }
    }
}

TEST(ShownGlyph, TheCodePage437SetSendsTheBytesAndNoControl) {
    // Byte 0x9B is the cent sign in the code page but a C1 control when sent raw, so it becomes a
    // question mark. 0xA0 lies just past the C1 range and goes out unchanged.
    const GlyphCase cases[] = {
        {0xC9, "\xC9"}, {0xCD, "\xCD"}, {0xBA, "\xBA"}, {'A', "A"},  {' ', " "},
        {'~', "~"},     {0xA0, "\xA0"}, {0xFF, "\xFF"}, {0x00, "?"}, {0x07, "?"},
        {0x0A, "?"},    {0x0D, "?"},    {0x1B, "?"},    {0x1F, "?"}, {0x7F, "?"},
        {0x80, "?"},    {0x9B, "?"},    {0x9D, "?"},    {0x9F, "?"},
    };
    for (const GlyphCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(shownGlyph(c.byte, CharacterSet::codePage437), c.glyph);
    }
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const auto value = static_cast<unsigned char>(byte);
        EXPECT_EQ(shownGlyph(value, CharacterSet::utf8), cp437Glyph(value));
        const std::string_view shown = shownGlyph(value, CharacterSet::codePage437);
        ASSERT_EQ(shown.size(), 1u);
        const auto sent = static_cast<unsigned char>(shown[0]);
        // What may be sent is 0x20 to 0x7E and 0xA0 to 0xFF.
        EXPECT_TRUE(sent >= 0x20 && sent != 0x7F && (sent < 0x80 || sent > 0x9F));
    }
}

TEST(TakesControlSequences, NotWhenTermIsUnsetEmptyOrDumb) {
    struct TermCase {
        const char* term;
        bool controls;
    };
    // Only the exact lower-case name "dumb" is refused: "DUMB" and "dumb-emacs" count as terminals
    // that take sequences.
    const TermCase cases[] = {
        {nullptr, false},         {"", false},     {"dumb", false},  {"xterm", true},
        {"xterm-256color", true}, {"linux", true}, {"screen", true}, {"dumb-emacs", true},
        {"DUMB", true},
    };
    for (const TermCase& c : cases) {
        SCOPED_TRACE(c.term == nullptr ? "unset" : c.term);
        EXPECT_EQ(takesControlSequences(c.term), c.controls);
    }
}

TEST(CharacterSetOfLocaleName, UnicodeOnlyWhenTheNameSaysUtf8) {
    struct NameCase {
        std::string_view name;
        CharacterSet characters;
    };
    // The hyphen, the case of the letters and a modifier such as @latin make no difference; a name
    // without a character set, such as "en_US", gives code page 437.
    const NameCase cases[] = {
        {"en_US.UTF-8", CharacterSet::utf8},
        {"de_DE.utf8", CharacterSet::utf8},
        {"sr_RS.UTF-8@latin", CharacterSet::utf8},
        {"C.UTF-8", CharacterSet::utf8},
        {"en_US.ISO-8859-1", CharacterSet::codePage437},
        {"en_US", CharacterSet::codePage437},
        {"C", CharacterSet::codePage437},
        {"POSIX", CharacterSet::codePage437},
        {"", CharacterSet::codePage437},
        {"ru_RU.KOI8-R", CharacterSet::codePage437},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(characterSetOfLocaleName(c.name), c.characters);
    }
}

}  // namespace
}  // namespace korvade::host
