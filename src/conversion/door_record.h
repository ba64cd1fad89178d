#pragma once

#include <array>
#include <string_view>

#include "conversion/run_data.h"
#include "textio/field_reader.h"
#include "textio/file_channels.h"

namespace korvade {

// The twelve lines of the RBBS door file, numbered 1 to 12 as line(n).
struct DoorRecord {
    std::array<Text, 12> lines{};

    const Text& line(std::size_t n) const { return lines.at(n - 1); }
};

// The last caller line that a door line is made from: door line 5's speed.
inline constexpr std::size_t lastCallerLineRead = 31;

DoorRecord buildDoorRecord(const Settings& settings, const CallerEntries& callers);

// Door kits read each door line with fgets into a buffer that holds the line, its CR LF
// and a NUL (OpenDoors: 80 bytes for door lines 5 and 6, 255 for the others), so a door
// line of more than 77 or 252 bytes is read as two, and so is one that holds an LF (a
// DOS caller file keeps an LF a caller typed as data): every later line moves, and a long
// or a forged city becomes the door's security level. Such a record fails with 5 before
// the door file is touched. The door lines are searched for an LF only when the field
// reader kept one, so that the usual run looks at no byte of them.
void refuseLinesDoorKitsMisread(const DoorRecord& record, LineFeedsKept lineFeeds);

// Creates or replaces the door file on channel 1, writes the twelve lines, closes it.
void writeDoorRecord(const DoorRecord& record, std::string_view doorPath, FileChannels& channels);

}  // namespace korvade
