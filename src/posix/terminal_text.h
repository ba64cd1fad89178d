#pragma once

#include <string_view>

namespace korvade::host {

// How the bytes of a text are shown on a terminal: as the UTF-8 of their code page 437
// glyphs, or as the code page 437 bytes themselves, which a board caller's terminal and
// a Linux console with a code page 437 font show as the DOS screen did.
enum class CharacterSet : unsigned char { utf8, codePage437 };

// How a terminal on standard output is driven.
struct TerminalStyle {
    // Whether it takes control sequences (clearing, a scrolling region, cursor moves).
    bool controlSequences = true;
    CharacterSet characters = CharacterSet::utf8;
};

// The UTF-8 bytes of the code-page-437 glyph of a byte. Bytes below 32 and 127 have
// glyphs of their own, so no byte of a text ever reaches a terminal as a control.
std::string_view cp437Glyph(unsigned char byte);

// What a terminal is sent for one byte of a text. In the code page 437 set the bytes
// below 32 and 127, which a terminal would take as controls, are shown as '?'.
std::string_view shownGlyph(unsigned char byte, CharacterSet characters);

// Whether a terminal of this TERM takes control sequences: not when TERM is unset,
// empty or "dumb", as a teletype would not.
bool takesControlSequences(const char* term);

// The character set of the locale that the environment names (LC_ALL, LC_CTYPE,
// LANG), set for the character type with setlocale. Called only when standard output
// is a terminal, so that a redirected run loads no locale.
CharacterSet localeCharacterSet();

// The character set that a locale name names, for a locale that is not installed:
// UTF-8 when its character-set part says so.
CharacterSet characterSetOfLocaleName(std::string_view name);

}  // namespace korvade::host
