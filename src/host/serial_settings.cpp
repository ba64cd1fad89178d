/*
 * Turns a comma-separated text of serial settings into a SerialSettings, or into nothing as soon
 * as one field is refused. parseSerialSettings first cuts the text into four trimmed fields, then
 * checks them in order with parseNumber or parseParity. An empty field is skipped and its optional
 * stays unset, so "9600,,8" sets the speed and data bits only.
 */
#include "host/serial_settings.h"

#include <array>
#include <charconv>
#include <cstddef>

namespace korvade::host {

namespace {

constexpr std::size_t fieldsUsed = 4;

std::string_view trimBlanks(std::string_view field) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    return field;
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view field) {
    Number value{};
    // from_chars reports a number too large for the type, so 300 read as a uint8_t is refused. The
    // end check refuses trailing characters: "8x" stops at the x.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::optional<Parity> parseParity(std::string_view field) {
    if (field.size() != 1) return std::nullopt;
    switch (field.front()) {
        case 'N':
        case 'n':
            return Parity::none;
        case 'E':
        case 'e':
            return Parity::even;
        case 'O':
        case 'o':
            return Parity::odd;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<SerialSettings> parseSerialSettings(std::string_view text) {
    std::array<std::string_view, fieldsUsed> fields{};
    for (std::size_t index = 0; index < fieldsUsed && !text.empty(); ++index) {
        const std::size_t comma = text.find(',');
        fields[index] = trimBlanks(text.substr(0, comma));
        // Without the npos case, comma + 1 would wrap to 0 and the last field would be read again
        // into the fields left.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }

    SerialSettings settings;
    const auto [speedField, parityField, dataField, stopField] = fields;
    if (!speedField.empty()) {
        settings.bitsPerSecond = parseNumber<std::uint32_t>(speedField);
        // A failed parse leaves the optional empty, so it is tested before its value is read.
        if (!settings.bitsPerSecond || *settings.bitsPerSecond == 0) return std::nullopt;
    }
    if (!parityField.empty()) {
        settings.parity = parseParity(parityField);
        if (!settings.parity) return std::nullopt;
    }
    if (!dataField.empty()) {
        settings.dataBits = parseNumber<std::uint8_t>(dataField);
        if (!settings.dataBits || *settings.dataBits < 5 || *settings.dataBits > 8)
            return std::nullopt;
    }
    if (!stopField.empty()) {
        settings.stopBits = parseNumber<std::uint8_t>(stopField);
        if (!settings.stopBits || (*settings.stopBits != 1 && *settings.stopBits != 2)) {
            return std::nullopt;
        }
    }
    return settings;
}

}  // namespace korvade::host
