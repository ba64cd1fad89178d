/*
 * Renders bytes as printable text in two passes: one counts the bytes to escape, the other builds
 * the result.
 */
#include "textio/diagnostic_text.h"

#include <algorithm>

namespace korvade {

namespace {

constexpr bool isShownAsItIs(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value <= 0x7E;
}

}  // namespace

std::string safeDiagnostic(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    const auto escaped = static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(), [](char byte) { return !isShownAsItIs(byte); }));
    std::string safe;
    // An escape puts four characters in place of one byte, so "A\n" needs 2 + 3 = 5.
    safe.reserve(bytes.size() + 3 * escaped);
    for (const char byte : bytes) {
        if (isShownAsItIs(byte)) {
            safe.push_back(byte);
            continue;
        }
        // Unsigned, so that E1h indexes digits 14 and 1; a signed char would give a negative
        // index.
        const auto value = static_cast<unsigned char>(byte);
        safe.append("\\x");
        safe.push_back(digits[value >> 4]);
        safe.push_back(digits[value & 0x0F]);
    }
    return safe;
}

}  // namespace korvade
