#include "conversion/setup_check.h"

#include <array>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "conversion/door_node.h"
#include "conversion/door_record.h"
#include "conversion/run_data.h"
#include "host/dos_name_rules.h"
#include "textio/channel_errors.h"
#include "textio/console_writer.h"
#include "textio/diagnostic_text.h"
#include "textio/file_channels.h"
#include "textio/open_judgement.h"

namespace korvade {

namespace {

using host::EntryType;
using host::PlannedEntry;
using host::PlannedWrite;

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

// An entry of a host path that the lookup reached by the 8.3 form of its long host name.
struct ShortNamedEntry {
    std::string_view hostPath;  // up to and with the entry
    std::string_view dosName;   // the component of the full path that found it
};

// The components of a full path that the host path holds under another name than their
// own, letters folded: those that a long host name answered to by its 8.3 form. The host
// path ends with one host name for each component, below the drive's root.
std::vector<ShortNamedEntry> reachedByShortName(std::string_view fullPath,
                                                std::string_view hostPath) {
    std::vector<std::string_view> components;
    for (std::size_t at = 3; at < fullPath.size();) {
        std::size_t end = at;
        while (end < fullPath.size() && !host::isPathSeparator(fullPath[end])) ++end;
        if (end > at) components.push_back(fullPath.substr(at, end - at));
        at = end + 1;
    }
    std::vector<ShortNamedEntry> found;
    std::size_t hostEnd = hostPath.size();
    for (std::size_t index = components.size(); index-- > 0;) {
        if (hostEnd == 0) break;
        const std::size_t slash = hostPath.rfind('/', hostEnd - 1);
        if (slash == std::string_view::npos) break;
        const std::string_view hostName = hostPath.substr(slash + 1, hostEnd - slash - 1);
        if (!host::equalFoldingLetters(hostName, components[index])) {
            found.insert(found.begin(),
                         ShortNamedEntry{hostPath.substr(0, hostEnd), components[index]});
        }
        hostEnd = slash;
    }
    return found;
}

// The name that a DOS emulator shows for a long host name: the first six bytes of its
// name that a DOS name may hold, upper-cased, then ~1, and the first three of its
// extension (doorfiles as DOORFI~1). A second entry that begins alike gets ~2.
std::string emulatorAlias(std::string_view hostName) {
    const std::size_t dot = hostName.rfind('.');
    const auto kept = [](std::string_view part, std::size_t most) {
        std::string bytes;
        for (const char byte : part) {
            if (bytes.size() == most) break;
            if (byte == '.' || byte == ' ' || host::isForbiddenInName(byte)) continue;
            bytes.push_back(host::upperCaseAscii(byte));
        }
        return bytes;
    };
    std::string alias = kept(hostName.substr(0, dot), 6);
    alias.append("~1");
    if (dot != std::string_view::npos && dot > 0) {
        alias.push_back('.');
        alias.append(kept(hostName.substr(dot + 1), host::extensionBytesMax));
    }
    return alias;
}

// A time of a minute or more in words: minutes, hours and minutes, or days and hours.
std::string ageInWords(std::chrono::seconds age) {
    const auto counted = [](long long count, std::string_view unit) {
        std::string words = std::to_string(count);
        words.push_back(' ');
        words.append(unit);
        if (count != 1) words.push_back('s');
        return words;
    };
    const auto twoUnits = [&](long long large, std::string_view largeUnit, long long small,
                              std::string_view smallUnit) {
        std::string words = counted(large, largeUnit);
        if (small != 0) {
            words.push_back(' ');
            words.append(counted(small, smallUnit));
        }
        return words;
    };
    const long long minutes = age.count() / 60;
    if (minutes < 60) return counted(minutes, "minute");
    const long long hours = minutes / 60;
    if (hours < 48) return twoUnits(hours, "hour", minutes % 60, "minute");
    return twoUnits(hours / 24, "day", hours % 24, "hour");
}

// The board writes the caller file just before it starts a door; one older than this
// belongs to an earlier call, or the board writes it somewhere else.
constexpr std::chrono::minutes freshCallerFile{10};

// The check's steps, beside the run's: each line says what a step found.
class SetupCheck final : public RunMode, public host::DryRunListener {
  public:
    SetupCheck(ConsoleWriter& console, FileChannels& channels, host::DryRunServices& files,
               const host::SetupFacts& facts)
        : console_(console), channels_(channels), files_(files), facts_(facts) {
        files_.listen(*this);
    }

    void begin(RunStep& step) override;
    bool fileNamed(RunFile file, const Text& name, NameMatch names) override;
    bool nodeChosen(const Text& node, NodeSource source, NodeLines lines) override;
    void doorRecordBuilt(const DoorRecord& record, const Text& doorFileName) override;

    void writable(const PlannedWrite& write) override;
    void answered(const PlannedWrite& write) override;

    // Every file a run would read was read, and the door file's open judged whole.
    bool sawEverything() const { return sawEverything_; }

  private:
    void line(std::initializer_list<std::string_view> pieces);
    bool readable(RunFile file, const Text& name, NameMatch names);
    void noteShortNames(RunFile file, std::string_view fullPath, std::string_view hostPath);
    void showDoorLines(const DoorRecord& record);

    ConsoleWriter& console_;
    FileChannels& channels_;
    host::DryRunServices& files_;
    const host::SetupFacts& facts_;
    bool callersRead_ = true;
    bool sawEverything_ = true;
};

void SetupCheck::line(std::initializer_list<std::string_view> pieces) {
    Text text;
    for (const std::string_view piece : pieces) text += piece;
    console_.writeLine(text);
}

// The user and the drives, and the current drive and directory as the run's relative
// names take them.
void SetupCheck::begin(RunStep& /*step*/) {
    const host::RunUser& user = facts_.user;
    const std::string ids = "uid " + std::to_string(user.uid) + ", gid " + std::to_string(user.gid);
    // Root passes the permission checks that the board's user fails, so a check as root
    // can pass where the run fails: said first, where it cannot be missed.
    const std::string_view asRoot =
        user.uid == 0 ? ": this check runs as root, and the board's user may be refused what "
                        "root is allowed: run it as the board's user (runuser -u USER -- "
                        "korvade --check ...)"
                      : "";
    if (user.name.empty()) {
        line({"user: ", ids, asRoot});
    } else {
        line({"user: ", user.name, " (", ids, ")", asRoot});
    }
    const host::DriveTable& table = facts_.drives;
    for (const host::DriveRoot& drive : table.drives) {
        const std::array<char, 2> letter{drive.letter, ':'};
        const std::string_view shown(letter.data(), letter.size());
        if (!drive.refusal.empty()) {
            line({"drive ", shown, " refused: ", drive.refusal});
            continue;
        }
        line({"drive ", shown, " ", drive.root,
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
        sawEverything_ = false;
        return false;
    }
    line({"  DOS path: ", target.fullPath});
    const PlannedEntry probed =
        files_.plan(target.fullPath, accessOf(ChannelMode::read, names, target.lastIsCut));
    if (!probed.hostPath.empty()) {
        // A missing file's name is the run's to report; the directories it was looked
        // for in are the check's.
        if (probed.kind != PlannedEntry::Kind::missing) line({"  host path: ", probed.hostPath});
        if (file == RunFile::caller) noteShortNames(file, target.fullPath, probed.hostPath);
    }
    if (probed.kind == PlannedEntry::Kind::existing) {
        if (const std::optional<std::string_view> kind = takenByReading(probed.type)) {
            line({"  not read: ", *kind, ", which a read would take the board's data from"});
            sawEverything_ = false;
            return false;
        }
        if (file == RunFile::caller && probed.age && *probed.age > freshCallerFile) {
            line({"  note: last written ", ageInWords(*probed.age),
                  " ago: the board writes the caller file just before each door, so this one "
                  "is an earlier caller's, or the board writes it elsewhere (settings line 4)"});
        }
    }
    return true;
}

// A DOS program under an emulator knows a long host name only by the emulator's own alias,
// never by the 8.3 form that korvade found it by: the board that writes the caller file,
// or the door that reads the door file, then looks in vain.
void SetupCheck::noteShortNames(RunFile file, std::string_view fullPath,
                                std::string_view hostPath) {
    const bool door = file == RunFile::door;
    for (const ShortNamedEntry& entry : reachedByShortName(fullPath, hostPath)) {
        line({"  note: ", entry.hostPath, " answered only by its 8.3 form ", entry.dosName,
              ": a DOS emulator gives that entry another name (",
              emulatorAlias(lastHostName(entry.hostPath)), "), so a DOS ", door ? "door" : "board",
              " cannot reach it by the name korvade used; fine for a native ",
              door ? "door" : "board"});
    }
}

bool SetupCheck::nodeChosen(const Text& node, NodeSource source, NodeLines lines) {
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
    // Boards such as Telegard write 1 there on every node, so this is only a note.
    if (source == NodeSource::settings && callersRead_ && linesNameTwoNodes(lines)) {
        constexpr std::string_view copied =
            ": is this a copy of another node's settings, with line 4 still naming that node's "
            "directory?";
        line({"  note: caller line 35 says node ", lines.callerLine, ", settings line 6 is node ",
              lines.settingsLine, copied});
    }
    return true;
}

// The door record is written as the run writes it, on the dry run: the open for writing,
// and the create where it finds no file, are judged without making either.
void SetupCheck::doorRecordBuilt(const DoorRecord& record, const Text& doorFileName) {
    const OpenTarget target = judgeOpen(doorFileName, fileChannel, FileChannels::recordLengthNone,
                                        ChannelMode::write, files_, channels_);
    if (target.device != nullptr) {
        line({"  would be written to the device ", target.device->word});
        showDoorLines(record);
        return;
    }
    line({"  DOS path: ", target.fullPath});
    const PlannedEntry planned = files_.plan(target.fullPath, host::Access::writeOnly);
    if (!planned.hostPath.empty()) {
        line({"  host path: ", planned.hostPath});
        noteShortNames(RunFile::door, target.fullPath, planned.hostPath);
    }
    writeDoorRecord(record, doorFileName, channels_);
    showDoorLines(record);
}

void SetupCheck::writable(const PlannedWrite& write) {
    line({write.kind == PlannedWrite::Kind::create ? "  the user may make files in its directory"
                                                   : "  the user may write it"});
}

void SetupCheck::answered(const PlannedWrite& write) {
    switch (write.kind) {
        case PlannedWrite::Kind::create:
            line({"  would be created"});
            line({"  not foreseen: a full disk or a quota, a file made there after this check"});
            return;
        case PlannedWrite::Kind::device:
            // The only other entry that the type rule lets through: the run writes to it,
            // with no lock and no cut.
            line({"  would be written to: it is a character device"});
            return;
        case PlannedWrite::Kind::rewrite:
            break;
    }
    if (!write.locksNotAsked.empty()) {
        line({"  its locks and flags were not asked: it cannot be opened for reading (",
              write.locksNotAsked, ")"});
        sawEverything_ = false;
    } else if (!write.flocksNotAsked.empty()) {
        line({"  its flock locks were not asked: ", write.flocksNotAsked,
              "; no other process holds a record or open-file-description lock on it"});
        sawEverything_ = false;
    } else {
        line({"  no other process holds a lock on it"});
    }
    line({"  would be rewritten"});
    // Another process's lease shows only when an open breaks it.
    line(
        {"  not foreseen: a lease on it, a full disk or a quota, a lock taken after this "
         "check"});
    if (write.hostName != write.createdName) {
        line({"  note: door kits search for ", write.createdName, ", never for ", write.hostName,
              ", which korvade keeps rewriting: remove ", write.hostName, " once"});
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

int runCheck(std::string_view settingsTail, HostServices& host, host::DryRunServices& files,
             const host::SetupFacts& facts) {
    ConsoleWriter console(host.screen);
    FileChannels channels(host.files, host.ports, console);
    SetupCheck check(console, channels, files, facts);
    const int status = runSequence(settingsTail, host, console, channels, check);
    if (status != 0 || check.sawEverything()) return status;
    console.writeLine(
        "check incomplete: a run would read or meet what this check did not see (exit status "
        "1, which no run gives)");
    return checkSawNotEverything;
}

}  // namespace korvade
