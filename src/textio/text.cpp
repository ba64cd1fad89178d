/*
 * Makes each text as a fresh copy of the bytes viewed; only joining checks the length limit.
 */
#include "textio/text.h"

#include <string>

#include "host/joined_text.h"
#include "textio/run_error.h"

namespace korvade {

namespace {

[[noreturn]] void refuseJoin(std::size_t bytes) {
    throw RunError(
        error::illegalFunctionCall,
        host::joined({"joined, two texts would make ", std::to_string(bytes),
                      " bytes, and a text holds at most ", std::to_string(maxTextBytes)}));
}

}  // namespace

Text joinTexts(std::string_view left, std::string_view right) {
    // Checked before memory is reserved: 32,766 and 1 bytes still pass.
    if (left.size() + right.size() > maxTextBytes) refuseJoin(left.size() + right.size());
    Text joined;
    joined.reserve(left.size() + right.size());
    joined.append(left);
    joined.append(right);
    return joined;
}

Text firstChars(std::string_view text, std::size_t n) {
    // substr itself stops at the end when n is larger.
    return Text(text.substr(0, n));
}

Text lastChars(std::string_view text, std::size_t n) {
    // Without the test, size() - n would wrap around for a larger n.
    return n >= text.size() ? Text(text) : Text(text.substr(text.size() - n));
}

std::size_t firstBlankPosition(std::string_view text) {
    const std::size_t at = text.find(' ');
    // find counts from 0: "AB C" gives 2, returned as 3.
    return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace korvade
