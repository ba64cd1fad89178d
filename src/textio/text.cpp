#include "textio/text.h"

#include "textio/run_error.h"

namespace korvade {

Text joinTexts(std::string_view left, std::string_view right) {
    if (left.size() + right.size() > maxTextBytes) throw RunError(error::illegalFunctionCall);
    Text joined;
    joined.reserve(left.size() + right.size());
    joined.append(left);
    joined.append(right);
    return joined;
}

Text firstChars(std::string_view text, std::size_t n) {
    return Text(text.substr(0, n));
}

Text lastChars(std::string_view text, std::size_t n) {
    return n >= text.size() ? Text(text) : Text(text.substr(text.size() - n));
}

std::size_t firstBlankPosition(std::string_view text) {
    const std::size_t at = text.find(' ');
    return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace korvade
