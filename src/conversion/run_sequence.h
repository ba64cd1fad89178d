#pragma once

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
};

// The text of the sign-on box's contact telephone number.
inline constexpr std::string_view contactTelephone = "(555-010-4477)";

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
