#include "conversion/setup_check.h"

#include <array>
#include <initializer_list>
#include <optional>

#include "conversion/door_record.h"
#include "conversion/run_data.h"
#include "textio/channel_errors.h"
#include "textio/console_writer.h"
#include "textio/diagnostic_text.h"
#include "textio/file_channels.h"
#include "textio/open_judgement.h"

namespace korvade {

namespace {

using host::EntryType;
using host::ProbedFile;
using host::ProbeFailure;

// What a read of an entry of this kind would do to the board: take the data that the
// board or a caller sends through it. Nothing for an entry that a read takes nothing from.
std::optional<std::string_view> takenByReading(EntryType type) {
    switch (type) {
        case EntryType::fifo:
            return "a FIFO";
        case EntryType::socket:
            return "a socket";
        case EntryType::characterDevice:
            return "a character device";
        case EntryType::regularFile:
        case EntryType::directory:
        case EntryType::blockDevice:
        case EntryType::symbolicLink:
        case EntryType::other:
            break;
    }
    return std::nullopt;
}

std::string_view fileWords(RunFile file) {
    switch (file) {
        case RunFile::settings:
            return "settings file: ";
        case RunFile::caller:
            return "caller file: ";
        case RunFile::door:
            break;
    }
    return "door file: ";
}

std::string_view lastHostName(std::string_view hostPath) {
    return hostPath.substr(hostPath.rfind('/') + 1);
}

// The number the run's failure table gives for the call's answer, and its cause.
[[noreturn]] void raiseAsTheRun(ChannelCall call, const ProbeFailure& failure) {
    const std::optional<std::uint16_t> extended = failure.extendedError;
    const ChannelFailure number =
        channelFailure(call, failure.reply, host::Target::disk, [&] { return extended; });
    throw RunError(number.number, failure.cause);
}

// The check's steps, beside the run's: each line says what a step found.
class SetupCheck final : public RunMode {
  public:
    SetupCheck(ConsoleWriter& console, FileChannels& channels, host::FileServices& files,
               host::SetupProbe& probe)
        : console_(console), channels_(channels), files_(files), probe_(probe) {}

    void begin(RunStep& step) override;
    bool fileNamed(RunFile file, const Text& name, NameMatch names) override;
    bool nodeChosen(const Text& node, NodeSource source) override;
    void doorRecordBuilt(const DoorRecord& record, const Text& doorFileName) override;

  private:
    void line(std::initializer_list<std::string_view> pieces);
    bool readable(RunFile file, const Text& name, NameMatch names);
    void judgeDoorFile(const std::string& fullPath);
    void showDoorLines(const DoorRecord& record);

    ConsoleWriter& console_;
    FileChannels& channels_;
    host::FileServices& files_;
    host::SetupProbe& probe_;
    bool callersRead_ = true;
};

void SetupCheck::line(std::initializer_list<std::string_view> pieces) {
    Text text;
    for (const std::string_view piece : pieces) text += piece;
    console_.writeLine(text);
}

// The user and the drives, and the current drive and directory as the run's relative
// names take them.
void SetupCheck::begin(RunStep& /*step*/) {
    const host::RunUser user = probe_.user();
    const std::string ids = "uid " + std::to_string(user.uid) + ", gid " + std::to_string(user.gid);
    if (user.name.empty()) {
        line({"user: ", ids});
    } else {
        line({"user: ", user.name, " (", ids, ")"});
    }
    const host::DriveTable table = probe_.drives();
    for (const host::DriveRoot& drive : table.drives) {
        const std::array<char, 2> letter{drive.letter, ':'};
        line({"drive ", std::string_view(letter.data(), letter.size()), " ", drive.root,
              table.fromVariables ? "" : " (no KORVADE_DRIVE_ variable is set)"});
    }
    if (table.drives.empty()) line({"drive: none is mapped"});
    const std::uint8_t current = files_.currentDrive();
    const std::array<char, 3> drive{static_cast<char>('A' + current), ':', '\\'};
    line({"current drive: ", std::string_view(drive.data(), 2)});
    const host::DirectoryReply directory =
        files_.currentDirectory(static_cast<std::uint8_t>(current + 1));
    if (directory.error != 0) {
        line({"current directory: none (a relative name on this drive gives 68)"});
    } else {
        line({"current directory: ", std::string_view(drive.data(), drive.size()),
              directory.directory});
    }
}

bool SetupCheck::fileNamed(RunFile file, const Text& name, NameMatch names) {
    line({fileWords(file), name});
    if (file == RunFile::door) return true;
    const bool read = readable(file, name, names);
    if (file == RunFile::caller) {
        callersRead_ = read;
    } else if (!read) {
        line(
            {"the caller file and the door file are not named: the settings file that names "
             "them was not read"});
    }
    return read;
}

// Judged as the run's open judges it, which raises what the open would raise; then read
// by the run itself, unless a read would take the data that the board or a caller sends.
bool SetupCheck::readable(RunFile file, const Text& name, NameMatch names) {
    const OpenTarget target = judgeOpen(name, fileChannel, FileChannels::recordLengthNone,
                                        ChannelMode::read, files_, channels_);
    if (target.device != nullptr) {
        // The caller file's loop starts with the end test, which some devices refuse.
        if (file == RunFile::caller) judgeEndTest(*target.device);
        line({"  not read: the device ", target.device->word,
              ", which a read would take what it sends from"});
        return false;
    }
    line({"  DOS path: ", target.fullPath});
    const ProbedFile probed = probe_.look(target.fullPath, accessOf(ChannelMode::read, names));
    // A missing file's name is the run's to report.
    if (probed.kind != ProbedFile::Kind::missing && !probed.hostPath.empty()) {
        line({"  host path: ", probed.hostPath});
    }
    if (probed.kind == ProbedFile::Kind::existing) {
        if (const std::optional<std::string_view> kind = takenByReading(probed.type)) {
            line({"  not read: ", *kind, ", which a read would take the board's data from"});
            return false;
        }
    }
    return true;
}

bool SetupCheck::nodeChosen(const Text& node, NodeSource source) {
    std::string_view from = " (settings line 6)";
    switch (source) {
        case NodeSource::settings:
            break;
        case NodeSource::callerForZero:
            from = " (caller line 35, since settings line 6 is 0)";
            break;
        case NodeSource::callerForEmpty:
            from = " (caller line 35, since settings line 6 is empty)";
            break;
    }
    if (source != NodeSource::settings && !callersRead_) {
        line({"node: from caller line 35", from.substr(from.find(',')),
              "; the caller file was not read, so the door file is not named"});
        return false;
    }
    line({"node: \"", node, "\"", from});
    return true;
}

void SetupCheck::doorRecordBuilt(const DoorRecord& record, const Text& doorFileName) {
    const OpenTarget target = judgeOpen(doorFileName, fileChannel, FileChannels::recordLengthNone,
                                        ChannelMode::write, files_, channels_);
    if (target.device != nullptr) {
        line({"  would be written to the device ", target.device->word});
    } else {
        judgeDoorFile(target.fullPath);
    }
    showDoorLines(record);
}

// The run's open for writing, and the create where it finds no file, as far as they can
// be judged without making either: the lookup and the type rule, the right to write, and
// the locks of the file.
void SetupCheck::judgeDoorFile(const std::string& fullPath) {
    line({"  DOS path: ", fullPath});
    const ProbedFile probed = probe_.look(fullPath, host::Access::writeOnly);
    if (!probed.hostPath.empty()) line({"  host path: ", probed.hostPath});
    switch (probed.kind) {
        case ProbedFile::Kind::failed:
            raiseAsTheRun(ChannelCall::openForWriting, *probed.failure);
        case ProbedFile::Kind::noName:
            // The open finds no file and the create finds no name.
            raiseAsTheRun(
                ChannelCall::create,
                ProbeFailure{
                    host::DosReply::failure(host::dos::pathNotFound), host::dos::pathNotFound, {}});
        case ProbedFile::Kind::missing:
            if (const std::optional<ProbeFailure> refused = probe_.writeAccess(probed)) {
                raiseAsTheRun(ChannelCall::create, *refused);
            }
            line({"  the user may make files in its directory"});
            line({"  would be created"});
            return;
        case ProbedFile::Kind::existing:
            break;
    }
    if (const std::optional<ProbeFailure> refused = probe_.writeAccess(probed)) {
        raiseAsTheRun(ChannelCall::openForWriting, *refused);
    }
    line({"  the user may write it"});
    // The only other entry that the type rule lets through: the run writes to it, with no
    // lock and no cut.
    if (probed.type == EntryType::characterDevice) {
        line({"  would be written to: it is a character device"});
        return;
    }
    const host::LockProbe locks = probe_.locks(probed);
    if (locks.refusal) raiseAsTheRun(ChannelCall::openForWriting, *locks.refusal);
    if (locks.notAskedBecause.empty()) {
        line({"  no other process holds a lock on it"});
    } else {
        line({"  its locks were not asked: it cannot be opened for reading (",
              locks.notAskedBecause, ")"});
    }
    line({"  would be rewritten"});
    const std::string_view hostName = lastHostName(probed.hostPath);
    if (hostName != probed.createdName) {
        line({"  note: door kits search for ", probed.createdName, ", never for ", hostName,
              ", which korvade keeps rewriting: remove ", hostName, " once"});
    }
}

void SetupCheck::showDoorLines(const DoorRecord& record) {
    if (!callersRead_) {
        line({"door lines: not shown, since the caller file was not read"});
        return;
    }
    for (std::size_t number = 1; number <= record.lines.size(); ++number) {
        const std::string digits = std::to_string(number);
        line({"door line ", number < 10 ? " " : "", digits, ": ", record.line(number)});
    }
}

}  // namespace

void ReportScreen::writePlain(std::string_view bytes) {
    pending_ += safeDiagnostic(bytes);
}

void ReportScreen::flush() {
    if (pending_.empty()) return;
    streams_.writeOutput(pending_);
    pending_.clear();
}

int runCheck(std::string_view settingsTail, HostServices& host, host::SetupProbe& probe) {
    ConsoleWriter console(host.screen);
    FileChannels channels(host.files, host.ports, console);
    SetupCheck check(console, channels, host.files, probe);
    return runSequence(settingsTail, host, console, channels, check);
}

}  // namespace korvade
