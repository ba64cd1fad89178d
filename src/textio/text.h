#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvade {

// A text is a string of bytes shown in code page 437, at most 32,767 bytes long.
// Texts read from files are never trimmed, split, unquoted or case-folded.
using Text = std::string;

inline constexpr std::size_t maxTextBytes = 32767;

// Joins two texts, the left one first. A result longer than maxTextBytes raises 5.
// Running out of memory while making any text is error 14; the error trap turns
// std::bad_alloc into that number wherever it is met.
Text joinTexts(std::string_view left, std::string_view right);

// The first or last n bytes of a text, or the whole text when it is shorter.
Text firstChars(std::string_view text, std::size_t n);
Text lastChars(std::string_view text, std::size_t n);

// Position, counted from 1, of the first blank (byte 32), or 0 when there is none.
std::size_t firstBlankPosition(std::string_view text);

}  // namespace korvade
