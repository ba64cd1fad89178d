#pragma once

#include <cstdint>
#include <string_view>

#include "host/device_ports.h"

namespace korvade {

// Device codes of a channel: 0 is a disk channel, negative codes the named devices.
namespace device {
inline constexpr std::int8_t disk = 0;
inline constexpr std::int8_t keyboard = -1;
inline constexpr std::int8_t screen = -2;
inline constexpr std::int8_t console = -3;
inline constexpr std::int8_t com1 = -4;
inline constexpr std::int8_t com2 = -5;
inline constexpr std::int8_t lpt1 = -6;
inline constexpr std::int8_t lpt2 = -7;
inline constexpr std::int8_t lpt3 = -8;
inline constexpr std::int8_t pipe = -9;
}  // namespace device

// What a device does when it is opened in a mode.
enum class DeviceUse : std::uint8_t { refused, port, screen, unavailable };
// What a device says to the end-of-file test.
enum class EndAnswer : std::uint8_t { illegalCall, badMode, byteTest };

// One device word and everything a channel needs to know about its device.
struct DeviceRow {
    std::string_view word;
    std::int8_t deviceCode;
    host::NamedPort port;
    DeviceUse forReading;
    DeviceUse forWriting;
    EndAnswer endAnswer;
    bool consoleOutput;   // may take one byte of a line end less than it is given
    bool oneChannelOnly;  // a serial port serves one channel at a time
    bool printerText;     // after the colon only blanks or BIN
};

// The row of a device name: four letters of a device word, in any letter case, and a
// colon in fifth place. Nothing for any other name, the device word without its colon
// included: that is an ordinary file name.
const DeviceRow* deviceRowOf(std::string_view name);

// The row of a device channel's code, which is one of the negative codes above.
const DeviceRow& deviceRowOf(std::int8_t deviceCode);

// Whether the text after a printer port's colon is allowed: blanks only, or the word
// BIN in any letter case with blanks around it.
bool isPrinterText(std::string_view text);

}  // namespace korvade
