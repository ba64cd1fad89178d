#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/device_ports.h"
#include "host/file_services.h"
#include "host/screen.h"
#include "host/standard_streams.h"
#include "textio/text.h"

namespace korvade {

// Everything a run takes from the host, so that a whole run can be driven on the
// in-memory doubles.
struct HostServices {
    host::FileServices& files;
    host::DevicePorts& ports;
    host::Screen& screen;
    host::StandardStreams& streams;
    // What the host found wrong as it started (an environment variable that looks like
    // korvade's but is none, a drive variable with a bad value), each a whole line for
    // standard error. The run writes them at its end, on success too.
    std::span<const std::string> warnings = {};
};

// The steps of a run, in order. The fatal report prints the step in hand as the first
// half of its code position, so a report names where the run was when it gave up.
enum class RunStep : std::uint8_t {
    start = 0,
    clearScreen = 1,
    signOn = 2,
    armTrap = 3,
    nameSettingsFile = 4,
    readSettings = 5,
    nameCallerFile = 6,
    showCallerFile = 7,
    loadCallerEntries = 8,
    chooseNode = 9,
    nameDoorFile = 10,
    showDoorFile = 11,
    buildDoorRecord = 12,
    writeDoorRecord = 13,
    endRun = 14,
};

// The command tail as the program's arguments joined by single blanks.
std::string joinCommandTail(int argumentCount, const char* const* arguments);

// The settings-file name from the command tail: leading blanks skipped, cut at a CR
// or NUL, letters a to z upper-cased, every other byte kept. Empty when the tail
// names nothing.
Text settingsFileName(std::string_view commandTail);

// One whole conversion: returns the exit status, 0 for a good run, otherwise the
// number of the run's first failure.
int runConversion(std::string_view commandTail, HostServices& host);

}  // namespace korvade
