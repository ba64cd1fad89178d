#include "conversion/run_sequence.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <new>
#include <utility>

#include "conversion/door_node.h"
#include "conversion/door_record.h"
#include "conversion/error_trap.h"
#include "conversion/run_data.h"
#include "host/dos_name_rules.h"
#include "host/joined_text.h"
#include "textio/console_writer.h"
#include "textio/field_reader.h"
#include "textio/file_channels.h"

namespace korvade {

namespace {

constexpr std::string_view defaultSettingsFile = "KORVADE.CFG";
constexpr std::string_view callerFileName = "CALLINFO.BBS";
constexpr std::string_view readingWord = "reading ";
constexpr std::string_view creatingWord = "creating ";
// Reading the settings file and the caller file may take this long in all, the wait of a
// FIFO for its writer included, so that a file without end (/dev/urandom) or a writer
// that never comes cannot hold the run, and its node, for ever.
constexpr std::chrono::seconds readingTime{30};
// What the bound covers, as the cause of a read past it says.
constexpr std::string_view boundedReading = "reading the settings file and the caller file";

// Everything the run owns from its start to its end.
struct RunState {
    Settings settings;
    CallerEntries callers;
    Text currentFileName;
    RunStep step = RunStep::start;
};

// The sign-on box in code page 437: 24 blanks of indent, then an edge, 37 characters
// inside and an edge.
constexpr std::size_t signOnCols = 24 + 1 + 37 + 1;
constexpr std::string_view signOnTop =
    "                        \xC9"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xBB";
constexpr std::string_view signOnName =
    "                        \xBA KORVADE V1.0  from Varnelhollow BBS \xBA";
constexpr std::string_view signOnContact =
    "                        \xBA WILDCAT -> RBBS      (555-010-4477) \xBA";
constexpr std::string_view signOnBottom =
    "                        \xC8"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xBC";
static_assert(signOnTop.size() == signOnCols);
static_assert(signOnName.size() == signOnCols);
static_assert(signOnContact.size() == signOnCols);
static_assert(signOnBottom.size() == signOnCols);

void writeSignOn(ConsoleWriter& console) {
    for (const std::string_view line : {signOnTop, signOnName, signOnContact, signOnBottom}) {
        console.writeLine(line);
    }
}

// A settings file named on the command line is a name the sysop typed, which may be the
// 8.3 form of a long host name (node1.conf as NODE1.CON); the default one and the caller
// file answer only by their own names, so that no leftover stands in for them.
void readSettings(Settings& settings, FileChannels& channels, FieldReader& reader,
                  std::string_view fileName, NameMatch names) {
    channels.openChannel(fileName, fileChannel, FileChannels::recordLengthNone, ChannelMode::read,
                         names);
    settings.bbsName = reader.readField(fileChannel);
    settings.sysopFirstName = reader.readField(fileChannel);
    settings.sysopLastName = reader.readField(fileChannel);
    settings.callerDir = reader.readField(fileChannel);
    settings.doorDir = reader.readField(fileChannel);
    settings.node = reader.readField(fileChannel);
    channels.closeChannels({fileChannel});
}

// The file is read to its end; lines past the room of the entries are read and
// dropped, leaving the entries and their counter as the first forty lines made them.
// Gives the number of entries filled.
//
// A board that failed to write the file leaves it empty, or holding NUL bytes alone: a
// door started on the empty entries would serve nobody, so such a file, in which no byte
// but NUL comes before the end of its data, is a failure. One line end makes a line.
std::size_t loadCallerEntries(CallerEntries& callers, FileChannels& channels, FieldReader& reader,
                              std::string_view fileName) {
    channels.openChannel(fileName, fileChannel, FileChannels::recordLengthNone, ChannelMode::read);
    std::size_t entryCounter = 1;
    while (!channels.atEnd(fileChannel)) {
        Text line = reader.readField(fileChannel);
        if (entryCounter <= CallerEntries::room) {
            callers.setEntry(entryCounter, std::move(line));
            ++entryCounter;
        }
    }
    channels.closeChannels({fileChannel});
    const std::size_t filled = entryCounter - 1;
    if (filled == 0) {
        throw RunError(error::inputPastEndOfFile,
                       "the caller file holds no line: it is empty, or a Ctrl-Z comes first");
    }
    if (filled == 1 && callers.entry(1).empty() && !reader.fieldEndedAtLineEnd()) {
        throw RunError(error::inputPastEndOfFile,
                       "the caller file holds no line: nothing but NUL bytes comes before its "
                       "end or a Ctrl-Z");
    }
    return filled;
}

// A conversion: the sign-on box, the caller file's "reading " line and the door file's
// "creating " line, and the door file written.
class Conversion final : public RunMode {
  public:
    Conversion(ConsoleWriter& console, FileChannels& channels)
        : console_(console), channels_(channels) {}

    void begin(RunStep& step) override {
        step = RunStep::clearScreen;
        console_.clearScreen();
        step = RunStep::signOn;
        writeSignOn(console_);
    }

    bool fileNamed(RunFile file, const Text& name, NameMatch /*names*/) override {
        if (file == RunFile::settings) return true;
        console_.write(file == RunFile::caller ? readingWord : creatingWord);
        console_.writeLine(name);
        return true;
    }

    bool nodeChosen(const Text& /*node*/, NodeSource /*source*/) override { return true; }

    void doorRecordBuilt(const DoorRecord& record, const Text& doorFileName) override {
        writeDoorRecord(record, doorFileName, channels_);
    }

  private:
    ConsoleWriter& console_;
    FileChannels& channels_;
};

// Steps 1 to 13; the end of the run is the trap's.
void runSteps(std::string_view commandTail, RunState& run, FileChannels& channels, ErrorTrap& trap,
              RunMode& mode) {
    FieldReader reader(channels);

    mode.begin(run.step);
    run.step = RunStep::armTrap;
    trap.armErrorTrap();

    run.step = RunStep::nameSettingsFile;
    run.currentFileName = settingsFileName(commandTail);
    const NameMatch settingsNames =
        run.currentFileName.empty() ? NameMatch::ownName : NameMatch::shortNameToo;
    if (run.currentFileName.empty()) run.currentFileName = defaultSettingsFile;
    run.step = RunStep::readSettings;
    channels.boundReading(readingTime, boundedReading);
    if (!mode.fileNamed(RunFile::settings, run.currentFileName, settingsNames)) return;
    readSettings(run.settings, channels, reader, run.currentFileName, settingsNames);

    run.step = RunStep::nameCallerFile;
    run.currentFileName = joinTexts(run.settings.callerDir, callerFileName);
    run.step = RunStep::showCallerFile;
    const bool readCallers =
        mode.fileNamed(RunFile::caller, run.currentFileName, NameMatch::ownName);
    run.step = RunStep::loadCallerEntries;
    const std::size_t callerLines =
        readCallers ? loadCallerEntries(run.callers, channels, reader, run.currentFileName) : 0;

    run.step = RunStep::chooseNode;
    Text& node = run.settings.node;
    const NodeSource nodeSource = chooseNode(node, run.callers);
    if (!mode.nodeChosen(node, nodeSource)) return;

    run.step = RunStep::nameDoorFile;
    run.currentFileName =
        joinTexts(joinTexts(joinTexts(run.settings.doorDir, doorFileHead), node), doorFileTail);
    run.step = RunStep::showDoorFile;
    mode.fileNamed(RunFile::door, run.currentFileName, NameMatch::ownName);
    if (nodeNamesNoDoorFile(node, run.currentFileName)) {
        throw RunError(error::badFileName, nodeRuleCause(node, nodeSource, callerLines));
    }

    run.step = RunStep::buildDoorRecord;
    const DoorRecord record = buildDoorRecord(run.settings, run.callers);
    refuseLinesDoorKitsMisread(record, reader.lineFeedsKept());
    run.step = RunStep::writeDoorRecord;
    mode.doorRecordBuilt(record, run.currentFileName);
}

}  // namespace

std::string joinCommandTail(int argumentCount, const char* const* arguments) {
    std::string tail;
    for (int i = 1; i < argumentCount; ++i) {
        if (i > 1) tail.push_back(' ');
        tail.append(arguments[i]);
    }
    return tail;
}

Text settingsFileName(std::string_view commandTail) {
    std::string_view named = commandTail;
    named.remove_prefix(std::min(named.find_first_not_of(' '), named.size()));
    named = named.substr(0, named.find_first_of(std::string_view("\r\0", 2)));
    if (named.size() > maxTextBytes) {
        throw RunError(
            error::illegalFunctionCall,
            host::joined({"the settings-file name on the command line is ",
                          std::to_string(named.size()), " bytes long, and a text holds at most ",
                          std::to_string(maxTextBytes)}));
    }
    Text name(named);
    for (char& byte : name) byte = host::upperCaseAscii(byte);
    return name;
}

int runConversion(std::string_view commandTail, HostServices& host) {
    // Nothing before the try takes memory: the console builds its screen model at the
    // first clear, inside the trap, so that memory running out anywhere in the run is
    // a failure with its number (7 or 14) and its report.
    ConsoleWriter console(host.screen);
    FileChannels channels(host.files, host.ports, console);
    Conversion conversion(console, channels);
    return runSequence(commandTail, host, console, channels, conversion);
}

int runSequence(std::string_view commandTail, HostServices& host, ConsoleWriter& console,
                FileChannels& channels, RunMode& mode) {
    RunState run;
    ErrorTrap trap(console, channels, host.streams, run.currentFileName, host.warnings);
    try {
        runSteps(commandTail, run, channels, trap, mode);
    } catch (RunError& failure) {
        return trap.takeFailure(std::move(failure), run.step);
    } catch (const std::bad_alloc&) {
        return trap.takeFailure(RunError(error::outOfStringSpace), run.step);
    }
    run.step = RunStep::endRun;
    return trap.endRun(run.step);
}

}  // namespace korvade
