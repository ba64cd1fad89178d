#include "textio/diagnostic_text.h"

#include <algorithm>

namespace korvade {

namespace {

constexpr std::size_t escapedBytes = 4;  // \xNN

constexpr bool isShownAsItIs(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value <= 0x7E;
}

constexpr std::size_t shownBytes(char byte) {
    return isShownAsItIs(byte) ? 1 : escapedBytes;
}

}  // namespace

std::string safeDiagnostic(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    const auto escaped = static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(), [](char byte) { return !isShownAsItIs(byte); }));
    std::string safe;
    safe.reserve(bytes.size() + (escapedBytes - 1) * escaped);
    for (const char byte : bytes) {
        if (isShownAsItIs(byte)) {
            safe.push_back(byte);
            continue;
        }
        const auto value = static_cast<unsigned char>(byte);
        safe.append("\\x");
        safe.push_back(digits[value >> 4]);
        safe.push_back(digits[value & 0x0F]);
    }
    return safe;
}

std::string safeDiagnosticLine(std::string_view line) {
    constexpr std::size_t roomBeforeMark = diagnosticLineBytes - diagnosticCutMark.size();
    std::size_t shown = 0;
    std::size_t fitsBeforeMark = 0;  // bytes of the line whose safe form leaves room for "..."
    for (std::size_t at = 0; at < line.size(); ++at) {
        shown += shownBytes(line[at]);
        if (shown <= roomBeforeMark) fitsBeforeMark = at + 1;
        if (shown > diagnosticLineBytes) {
            std::string cut = safeDiagnostic(line.substr(0, fitsBeforeMark));
            cut.append(diagnosticCutMark);
            return cut;
        }
    }
    return safeDiagnostic(line);
}

}  // namespace korvade
