#pragma once

#include <array>
#include <string_view>

#include "conversion/run_data.h"
#include "textio/file_channels.h"

namespace korvade {

// The twelve lines of the RBBS door file, numbered 1 to 12 as line(n).
struct DoorRecord {
    std::array<Text, 12> lines{};

    const Text& line(std::size_t n) const { return lines.at(n - 1); }
};

DoorRecord buildDoorRecord(const Settings& settings, const CallerEntries& callers);

// Door kits read each door line into a buffer of 255 bytes (OpenDoors with fgets) and
// take a longer line for two, so that every later line moves: a long city would become
// the door's security level. A record with a door line of 255 bytes
// or more fails with 5, as a text too long, before the door file is touched.
void refuseLinesDoorKitsMisread(const DoorRecord& record);

// Creates or replaces the door file on channel 1, writes the twelve lines, closes it.
void writeDoorRecord(const DoorRecord& record, std::string_view doorPath, FileChannels& channels);

}  // namespace korvade
