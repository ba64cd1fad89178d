/*
 * Adds up the sizes of the pieces first, so that the text is allocated once and then only filled.
 */
#include "host/joined_text.h"

namespace korvade::host {

std::string joined(std::initializer_list<std::string_view> pieces) {
    std::size_t bytes = 0;
    for (const std::string_view piece : pieces) bytes += piece.size();
    std::string text;
    text.reserve(bytes);
    for (const std::string_view piece : pieces) text.append(piece);
    return text;
}

}  // namespace korvade::host
