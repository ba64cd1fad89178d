#include "posix/terminal_text.h"

#include <langinfo.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvade::host {

namespace {

// The glyph of every byte in code page 437. Byte 0 shows as a blank, as on the DOS
// screen; 1 to 31 and 127 have pictures of their own and are never controls here.
constexpr std::array<char16_t, 256> cp437CodePoints = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //   ☺ ☻ ♥ ♦ ♣ ♠ •
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // ► ◄ ↕ ‼ ¶ § ▬ ↨
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // ↑ ↓ → ← ∟ ↔ ▲ ▼
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  //   ! " # $ % & '
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // ( ) * + , - . /
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0 1 2 3 4 5 6 7
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 8 9 : ; < = > ?
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // @ A B C D E F G
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // H I J K L M N O
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // P Q R S T U V W
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // X Y Z [ \ ] ^ _
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // ` a b c d e f g
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // h i j k l m n o
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // p q r s t u v w
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // x y z { | } ~ ⌂
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // Ç ü é â ä à å ç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // ê ë è ï î ì Ä Å
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // É æ Æ ô ö ò û ù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // á í ó ú ñ Ñ ª º
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // ¿ ⌐ ¬ ½ ¼ ¡ « »
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // ░ ▒ ▓ │ ┤ ╡ ╢ ╖
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // └ ┴ ┬ ├ ─ ┼ ╞ ╟
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // α ß Γ π Σ σ µ τ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // Φ Θ Ω δ ∞ φ ε ∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // ° ∙ · √ ⁿ ² ■
};

struct Utf8Glyph {
    std::array<char, 3> bytes{};
    std::uint8_t length = 0;
};

constexpr Utf8Glyph encodeUtf8(char16_t codePoint) {
    Utf8Glyph glyph;
    if (codePoint < 0x80) {
        glyph.bytes[0] = static_cast<char>(codePoint);
        glyph.length = 1;
    } else if (codePoint < 0x800) {
        glyph.bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        glyph.bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        glyph.length = 2;
    } else {
        glyph.bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        glyph.bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        glyph.bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        glyph.length = 3;
    }
    return glyph;
}

constexpr std::array<Utf8Glyph, 256> makeGlyphs() {
    std::array<Utf8Glyph, 256> glyphs{};
    for (std::size_t byte = 0; byte < glyphs.size(); ++byte) {
        glyphs[byte] = encodeUtf8(cp437CodePoints[byte]);
    }
    return glyphs;
}

constexpr std::array<Utf8Glyph, 256> cp437Glyphs = makeGlyphs();

// A byte that a terminal of an 8-bit character set takes as a control: C0, DEL, and C1
// (0x80 to 0x9F), where 0x9B starts a sequence as ESC [ does on the Linux console and
// 0x9D a title as ESC ] does in xterm. In code page 437 the C1 bytes are letters, but a
// caller's name must not clear the sysop's screen.
constexpr bool isTerminalControl(std::size_t byte) {
    return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}

// Every byte as itself, for the code page 437 set; the controls as '?'.
constexpr std::array<char, 256> makeBytes() {
    std::array<char, 256> bytes{};
    for (std::size_t byte = 0; byte < bytes.size(); ++byte) {
        bytes[byte] = isTerminalControl(byte) ? '?' : static_cast<char>(byte);
    }
    return bytes;
}

constexpr std::array<char, 256> cp437Bytes = makeBytes();

// "UTF-8", "utf8" and their like, as locale names and nl_langinfo spell the set.
bool isUtf8Name(std::string_view name) {
    constexpr std::string_view letters = "utf8";
    std::size_t matched = 0;
    for (const char byte : name) {
        if (byte == '-') continue;
        const char lower = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
        if (matched == letters.size() || lower != letters[matched]) return false;
        ++matched;
    }
    return matched == letters.size();
}

// The variable that decides the character type, as setlocale reads them.
const char* localeName() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

}  // namespace

std::string_view cp437Glyph(unsigned char byte) {
    const Utf8Glyph& glyph = cp437Glyphs[byte];
    return {glyph.bytes.data(), glyph.length};
}

std::string_view shownGlyph(unsigned char byte, CharacterSet characters) {
    if (characters == CharacterSet::utf8) return cp437Glyph(byte);
    return {&cp437Bytes[byte], 1};
}

bool takesControlSequences(const char* term) {
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

CharacterSet localeCharacterSet() {
    // A locale that is named but not installed still says what the terminal shows.
    if (std::setlocale(LC_CTYPE, "") == nullptr) return characterSetOfLocaleName(localeName());
    return isUtf8Name(::nl_langinfo(CODESET)) ? CharacterSet::utf8 : CharacterSet::codePage437;
}

CharacterSet characterSetOfLocaleName(std::string_view name) {
    // language_TERRITORY.CHARSET@modifier
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return CharacterSet::codePage437;
    std::string_view charset = name.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    return isUtf8Name(charset) ? CharacterSet::utf8 : CharacterSet::codePage437;
}

}  // namespace korvade::host
