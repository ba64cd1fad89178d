#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "conversion/door_node.h"
#include "host/device_ports.h"
#include "host/file_services.h"
#include "host/screen.h"
#include "host/standard_streams.h"
#include "textio/file_channels.h"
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

// The files a run names, in the order it names them.
enum class RunFile : std::uint8_t { settings, caller, door };

struct DoorRecord;

// What a conversion and a check of the setup (korvade --check) do differently in the one
// sequence of a run's steps. A conversion signs on, shows the caller file and the door
// file as it comes to them and writes the door file; a check shows what each step found,
// reads what a run reads, and predicts the door file's open instead of making it.
class RunMode {
  public:
    // Before the trap is armed; the mode keeps the step it is at.
    virtual void begin(RunStep& step) = 0;
    // A file is named, as the current file name, before it is touched; a file to read
    // is opened answering to the names given. False when it is not to be read: a
    // settings file so ends the run, a caller file leaves the entries empty.
    virtual bool fileNamed(RunFile file, const Text& name, NameMatch names) = 0;
    // The node is chosen from the lines given. False when the door file cannot be named,
    // which ends the run.
    virtual bool nodeChosen(const Text& node, NodeSource source, NodeLines lines) = 0;
    // The door record is built and the door file named: the last step.
    virtual void doorRecordBuilt(const DoorRecord& record, const Text& doorFileName) = 0;

  protected:
    ~RunMode() = default;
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

// The steps of one run in a mode, on the console and the channels given, from the start
// to the end of the run: the exit status, as runConversion gives it.
int runSequence(std::string_view commandTail, HostServices& host, ConsoleWriter& console,
                FileChannels& channels, RunMode& mode);

}  // namespace korvade
