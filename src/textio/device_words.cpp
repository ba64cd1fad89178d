/*
 * Finds the fixed traits of a named device, either by the word that starts a file name or by a
 * channel's negative code. Both lookups hand out rows of one constant table, so their results stay
 * valid for the whole run. The name is searched for, while the code is turned straight into an
 * index, which relies on the row order checked at compile time.
 */
#include "textio/device_words.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "host/dos_name_rules.h"

namespace korvade {
namespace {

using host::equalFoldingLetters;

// The serial ports answer the end test like a disk channel: they are at their end when
// a read brings no byte.
constexpr DeviceRow deviceRows[] = {
    {"KYBD", device::keyboard, host::NamedPort::keyboard, DeviceUse::port, DeviceUse::refused,
     EndAnswer::illegalCall, false, false, false},
    {"SCRN", device::screen, host::NamedPort::console, DeviceUse::refused, DeviceUse::screen,
     EndAnswer::illegalCall, true, false, false},
    {"CONS", device::console, host::NamedPort::console, DeviceUse::refused, DeviceUse::port,
     EndAnswer::badMode, true, false, false},
    {"COM1", device::com1, host::NamedPort::com1, DeviceUse::port, DeviceUse::port,
     EndAnswer::byteTest, false, true, false},
    {"COM2", device::com2, host::NamedPort::com2, DeviceUse::port, DeviceUse::port,
     EndAnswer::byteTest, false, true, false},
    {"LPT1", device::lpt1, host::NamedPort::lpt1, DeviceUse::refused, DeviceUse::port,
     EndAnswer::illegalCall, false, false, true},
    {"LPT2", device::lpt2, host::NamedPort::lpt2, DeviceUse::refused, DeviceUse::port,
     EndAnswer::illegalCall, false, false, true},
    {"LPT3", device::lpt3, host::NamedPort::lpt3, DeviceUse::refused, DeviceUse::port,
     EndAnswer::illegalCall, false, false, true},
    {"PIPE", device::pipe, host::NamedPort::console, DeviceUse::unavailable, DeviceUse::unavailable,
     EndAnswer::illegalCall, false, false, false},
};

// A channel finds its row by its code alone, so row k holds code -(k + 1).
constexpr bool rowsInCodeOrder() {
    for (std::size_t row = 0; row < std::size(deviceRows); ++row) {
        if (deviceRows[row].deviceCode != -static_cast<int>(row) - 1) return false;
    }
    return true;
}
static_assert(rowsInCodeOrder(), "device rows must stand in the order of their codes, -1 first");

// Every word in the table has this length; a longer or shorter one would never equal the slice cut
// from a name.
constexpr std::size_t deviceWordBytes = 4;

}  // namespace

const DeviceRow* deviceRowOf(std::string_view name) {
    // The length test must come first, because indexing a string_view checks no bounds: "COM1" has
    // 4 bytes and stops here, "COM1:" goes on.
    if (name.size() <= deviceWordBytes || name[deviceWordBytes] != ':') return nullptr;
    const std::string_view word = name.substr(0, deviceWordBytes);
    const auto* found =
        std::find_if(std::begin(deviceRows), std::end(deviceRows),
                     [&](const DeviceRow& row) { return equalFoldingLetters(word, row.word); });
    return found == std::end(deviceRows) ? nullptr : found;
}

const DeviceRow& deviceRowOf(std::int8_t deviceCode) {
    // Code -1 gives index 0 and -9 gives 8. Nothing checks the range, so the disk code 0 must not
    // come here.
    return deviceRows[static_cast<std::size_t>(-deviceCode - 1)];
}

bool isPrinterText(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Empty text ends here too, so nothing need follow the colon.
    if (first == std::string_view::npos) return true;
    const std::size_t last = text.find_last_not_of(' ');
    // For "  bin " first is 2 and last is 4, which leaves the 3 bytes "bin".
    return equalFoldingLetters(text.substr(first, last - first + 1), "BIN");
}

}  // namespace korvade
