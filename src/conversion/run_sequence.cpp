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
#include "textio/open_judgement.h"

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

// How many lines the reader delivered from the caller file, and where its data ended,
// for the cause of a file that holds too few.
struct CallerFileEnd {
    std::size_t lines = 0;          // every line read, those past the room of the entries too
    bool lastLineEnded = true;      // the last line ended at a line end, not at the data's end
    std::size_t lastLineBytes = 0;  // the bytes of the file in the last line
    bool atCtrlZ = false;           // a Ctrl-Z ended the data, not the file's end
};

// A board writes the caller file just before it starts the door, so a file that ends
// before the last line a door line reads is one the board has not finished (or a Ctrl-Z
// a caller typed into a field ended early, as it does on DOS): a door started on it would
// get an empty speed, port or security level. The run refuses it, saying where the data
// ended.
[[noreturn]] void refuseUnfinishedCallerFile(const CallerFileEnd& end, const Text& lineOne) {
    std::string cause = "the caller file ";
    const bool nulBytesOnly = end.lines == 1 && !end.lastLineEnded && lineOne.empty();
    if (nulBytesOnly) {
        cause += "holds nothing but NUL bytes";
    } else if (end.lines == 0) {
        cause += end.atCtrlZ ? "has no line" : "is empty";
    } else {
        cause += host::joined(
            {"has only ", std::to_string(end.lines), end.lines == 1 ? " line" : " lines"});
    }
    cause +=
        host::joined({"; the door lines read up to line ", std::to_string(lastCallerLineRead)});
    if (end.atCtrlZ) {
        // A line that the data's end cut holds the Ctrl-Z; after a line end it begins the
        // next line.
        const std::size_t line = end.lastLineEnded ? end.lines + 1 : end.lines;
        const std::size_t byte = end.lastLineEnded ? 1 : end.lastLineBytes + 1;
        constexpr std::string_view whoseCtrlZ =
            " (a caller may have typed it, or the board may not have finished writing the file)";
        cause +=
            host::joined({": a Ctrl-Z, which ends a DOS text file, stands at byte ",
                          std::to_string(byte), " of line ", std::to_string(line), whoseCtrlZ});
    } else {
        cause += ": the board may not have finished writing it";
    }
    throw RunError(error::inputPastEndOfFile, std::move(cause));
}

// The file is read to its end; lines past the room of the entries are read and
// dropped, leaving the entries and their counter as the first forty lines made them.
// Gives the number of entries filled. A file of fewer lines than the door lines read
// fails with 62 once it is closed.
std::size_t loadCallerEntries(CallerEntries& callers, FileChannels& channels, FieldReader& reader,
                              std::string_view fileName) {
    channels.openChannel(fileName, fileChannel, FileChannels::recordLengthNone, ChannelMode::read);
    CallerFileEnd end;
    std::size_t entryCounter = 1;
    while (!channels.atEnd(fileChannel)) {
        Text line = reader.readField(fileChannel);
        ++end.lines;
        if (entryCounter <= CallerEntries::room) {
            callers.setEntry(entryCounter, std::move(line));
            ++entryCounter;
        }
    }
    if (end.lines < lastCallerLineRead) {
        end.lastLineEnded = end.lines == 0 || reader.fieldEndedAtLineEnd();
        end.lastLineBytes = reader.fieldBytes();
        const Channel* const record = channels.recordOf(fileChannel);
        end.atCtrlZ = record != nullptr && record->has(channelflag::endedAtCtrlZ);
    }
    channels.closeChannels({fileChannel});
    if (end.lines < lastCallerLineRead) refuseUnfinishedCallerFile(end, callers.entry(1));
    return entryCounter - 1;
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

    bool nodeChosen(const Text& /*node*/, NodeSource /*source*/, NodeLines /*lines*/) override {
        return true;
    }

    void doorRecordBuilt(const DoorRecord& record, const Text& doorFileName) override {
        writeDoorRecord(record, doorFileName, channels_);
    }

  private:
    ConsoleWriter& console_;
    FileChannels& channels_;
};

// DOS ends a command tail's name at its first blank, so a name of several words is the
// sysop's: korvade NODE1.CFG 2, meant to give the node, reads NODE1.CFG, since the 8.3
// rule cuts " 2" off the extension. The warning names the file that the rules make of it,
// as judged before the open, which asks no more than the open would.
void warnOfSeveralWords(const Text& name, host::FileServices& files, const FileChannels& channels,
                        ErrorTrap& trap) {
    const std::size_t blank = name.find(' ');
    if (blank == Text::npos || name.find_first_not_of(' ', blank) == Text::npos) return;
    const OpenTarget target = judgeOpen(name, fileChannel, FileChannels::recordLengthNone,
                                        ChannelMode::read, files, channels);
    const std::string_view made =
        target.device != nullptr ? target.device->word : std::string_view(target.fullPath);
    constexpr std::string_view asOneName =
        "\", and korvade reads them as one settings-file name, which DOS makes ";
    trap.warn(
        host::joined({"korvade: warning: the command line holds several words, \"", name, asOneName,
                      made, ": korvade takes one settings file, and the node is its line 6"}));
}

// An editor that saves UTF-8 with a byte-order mark puts EF BB BF before the board's
// name. The run keeps every byte of a line, so the door shows them; the sysop hears of it.
void warnOfByteOrderMark(const Settings& settings, const Text& fileName, ErrorTrap& trap) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (!settings.bbsName.starts_with(byteOrderMark)) return;
    trap.warn(host::joined({"korvade: warning: the settings file ", fileName,
                            " begins with a UTF-8 byte-order mark (EF BB BF), which stays in "
                            "settings line 1 and so at the start of door line 1, the board's "
                            "name: save the file without it (in vim :set nobomb, or sed -i "
                            "'1s/^\\xEF\\xBB\\xBF//' on the file)"}));
}

// The settings line that a caller or door file's name was made from, when a failure on
// that name comes from a blank the sysop cannot see in the error line: at the end of the
// line, which puts it before the file's own name, or at the end of a directory's name.
// DOS keeps such a blank as a byte of the name.
RunError pointedAtSettingsLine(RunError&& failure, const RunState& run) noexcept {
    const ErrorNumber number = failure.number();
    const bool callerFile =
        run.step == RunStep::showCallerFile || run.step == RunStep::loadCallerEntries;
    const bool doorFile = run.step == RunStep::writeDoorRecord;
    if (!(callerFile || doorFile) ||
        !(number == error::badFileName || number == error::pathNotFound ||
          number == error::fileNotFound)) {
        return std::move(failure);
    }
    const Text& line = callerFile ? run.settings.callerDir : run.settings.doorDir;
    const std::string_view lineNumber = callerFile ? "4" : "5";
    std::string_view saying;
    if (line.ends_with(' ')) {
        saying = " ends with a blank, which DOS keeps as part of the name";
    } else if (line.find(" \\") != Text::npos || line.find(" /") != Text::npos) {
        saying =
            " holds a directory name that ends with a blank, which DOS keeps as part of "
            "the name";
    } else {
        return std::move(failure);
    }
    try {
        const std::string& found = std::as_const(failure).cause();
        std::string cause =
            host::joined({"settings line ", lineNumber, saying, found.empty() ? "" : ": ", found});
        return RunError(number, std::move(cause));
    } catch (const std::bad_alloc&) {
        return std::move(failure);
    }
}

// Steps 1 to 13; the end of the run is the trap's.
void runSteps(std::string_view commandTail, RunState& run, host::FileServices& files,
              FileChannels& channels, ErrorTrap& trap, RunMode& mode) {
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
    warnOfSeveralWords(run.currentFileName, files, channels, trap);
    readSettings(run.settings, channels, reader, run.currentFileName, settingsNames);
    warnOfByteOrderMark(run.settings, run.currentFileName, trap);

    run.step = RunStep::nameCallerFile;
    run.currentFileName = joinTexts(run.settings.callerDir, callerFileName);
    run.step = RunStep::showCallerFile;
    const bool readCallers =
        mode.fileNamed(RunFile::caller, run.currentFileName, NameMatch::ownName);
    run.step = RunStep::loadCallerEntries;
    const std::size_t callerLines =
        readCallers ? loadCallerEntries(run.callers, channels, reader, run.currentFileName) : 0;

    run.step = RunStep::chooseNode;
    Text node = run.settings.node;
    const NodeSource nodeSource = chooseNode(node, run.callers);
    if (!mode.nodeChosen(node, nodeSource,
                         NodeLines{run.settings.node, run.callers.entry(callerNodeLine)})) {
        return;
    }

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
        runSteps(commandTail, run, host.files, channels, trap, mode);
    } catch (RunError& failure) {
        return trap.takeFailure(pointedAtSettingsLine(std::move(failure), run), run.step);
    } catch (const std::bad_alloc&) {
        return trap.takeFailure(RunError(error::outOfStringSpace), run.step);
    }
    run.step = RunStep::endRun;
    return trap.endRun(run.step);
}

}  // namespace korvade
