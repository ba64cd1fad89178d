#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvade::host {

enum class Parity : std::uint8_t { none, even, odd };

// The settings after the colon of COM1: or COM2:, as in "9600,N,8,1". A field left
// out keeps what the port has.
struct SerialSettings {
    std::optional<std::uint32_t> bitsPerSecond;
    std::optional<Parity> parity;
    std::optional<std::uint8_t> dataBits;  // 5 to 8
    std::optional<std::uint8_t> stopBits;  // 1 or 2

    friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

// Speed, parity (N, E or O), data bits and stop bits, separated by commas, blanks
// around a field ignored. Fields after the fourth (BASIC's handshake options) are
// passed over. Nothing when a field is not understood.
std::optional<SerialSettings> parseSerialSettings(std::string_view text);

}  // namespace korvade::host
