// A whole run on the in-memory doubles from arbitrary settings bytes, caller bytes and
// command tail, with an optional injected failure of one file-system call. What must
// hold:
//   - the console shows the sign-on box, then the "reading " and "creating " lines as
//     far as the run got, then either nothing (and the door file holds the twelve lines
//     of the door rules) or exactly one error line naming the file in hand, followed by
//     at most one fatal report, and only where a failure of the end can give one;
//   - the exit status is 0 exactly when no error line was shown, else its number;
//   - no file but the door file is created, opened for writing or changed, and no
//     handle is left open;
//   - without an injected failure, the outcome is the one the line model gives for the
//     settings and caller bytes, and a failed run leaves the door file as it was.
//
// Input: byte 0 holds flags, byte 1 the injected failure, then the command tail, the
// settings bytes and the caller bytes, separated by 0xFF bytes.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/door_node.h"
#include "conversion/run_sequence.h"
#include "support/door_model.h"
#include "support/memory_file_services.h"
#include "support/memory_host.h"
#include "support/sign_on_box.h"
#include "textio/full_path.h"
#include "textio/run_error.h"

namespace {

namespace model = korvade::model;
using korvade::testing::DosCall;
using korvade::testing::InjectedFailure;
using korvade::testing::MemoryFileServices;

namespace flag {
constexpr std::uint8_t settingsFile = 0x01;
constexpr std::uint8_t callerFile = 0x02;
constexpr std::uint8_t oldDoorFile = 0x04;
constexpr std::uint8_t readOnlyDoor = 0x08;
constexpr std::uint8_t injectFailure = 0x10;
constexpr std::uint8_t boardIsCurrent = 0x20;
}  // namespace flag

constexpr std::string_view callerPath = "C:\\BOARD\\CALLINFO.BBS";
constexpr std::string_view doorPath = "C:\\DOORS\\DORINFO1.DEF";
constexpr std::string_view oldDoorBytes = "old door file\r\n";

[[noreturn]] void fail(const char* what, const std::string& output) {
    std::fprintf(stderr, "property broken: %s\noutput (%zu bytes):\n", what, output.size());
    std::fwrite(output.data(), 1, output.size(), stderr);
    std::fprintf(stderr, "\n");
    std::abort();
}

std::vector<std::string_view> splitParts(std::string_view bytes) {
    std::vector<std::string_view> parts;
    while (parts.size() < 2) {
        const std::size_t at = bytes.find('\xFF');
        if (at == std::string_view::npos) break;
        parts.push_back(bytes.substr(0, at));
        bytes.remove_prefix(at + 1);
    }
    parts.push_back(bytes);
    while (parts.size() < 3) parts.emplace_back();
    return parts;
}

InjectedFailure failureFor(std::uint8_t selector, std::uint8_t calls) {
    static constexpr DosCall callTable[] = {DosCall::open,  DosCall::create,
                                            DosCall::close, DosCall::read,
                                            DosCall::write, DosCall::deviceInformation,
                                            DosCall::write, DosCall::currentDirectory};
    InjectedFailure failure;
    failure.call = callTable[(calls >> 5) & 7];
    failure.skip = selector & 0x07;
    switch ((selector >> 3) & 0x07) {
        case 0:
            failure.reply = korvade::host::DosReply::failure(korvade::host::dos::accessDenied);
            break;
        case 1:
            failure.reply = korvade::host::DosReply::failure(korvade::host::dos::accessDenied);
            failure.extendedError = korvade::host::dos::sharingViolation;
            break;
        case 2:
            failure.reply = korvade::host::DosReply::failure(korvade::host::dos::fileNotFound);
            break;
        case 3:
            failure.reply = korvade::host::DosReply::failure(korvade::host::dos::pathNotFound);
            break;
        case 4:
            failure.reply = korvade::host::DosReply::failure(korvade::host::dos::tooManyOpenFiles);
            break;
        case 5:
            failure.reply = korvade::host::DosReply::fault(
                {korvade::host::critical::notReady, korvade::host::Target::disk});
            break;
        case 6:
            failure.reply = korvade::host::DosReply::fault(
                {korvade::host::critical::writeProtected, korvade::host::Target::disk});
            break;
        default:
            failure.shortWriteBytes = static_cast<std::uint16_t>(selector >> 6);
            break;
    }
    failure.times = (selector & 0x40) != 0 ? 0 : 1;
    return failure;
}

// The full path that a name reaches, or nothing for a device or a refused name.
std::optional<std::string> fullPathOf(std::string_view name, MemoryFileServices& files) {
    if (model::isDeviceName(name)) return std::nullopt;
    try {
        korvade::FullPath full = korvade::expandAskingFileSystem(name, files);
        if (full.lastIsPattern) return std::nullopt;
        return full.path;
    } catch (const korvade::RunError&) {
        return std::nullopt;
    }
}

std::string upperName(std::string_view name) {
    std::string folded(name);
    for (char& byte : folded) {
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    }
    return folded;
}

// The in-memory drive takes / for \, so one file may be named both ways.
std::string backslashed(std::string_view path) {
    std::string spelled(path);
    for (char& byte : spelled) {
        if (byte == '/') byte = '\\';
    }
    return spelled;
}

// A path with an empty component, the last one included (a root or a name ending in a
// separator), which the drive keeps no file under.
bool hasEmptyComponent(std::string_view path) {
    const auto separator = [](char byte) { return byte == '\\' || byte == '/'; };
    if (path.empty() || separator(path.back())) return true;
    for (std::size_t at = 2; at + 1 < path.size(); ++at) {
        if (separator(path[at]) && separator(path[at + 1])) return true;
    }
    return false;
}

// Whether a directory on the path is a file already: placing a file there would make
// that file a directory as well, which no disk has.
bool crossesAFile(std::string_view path, const MemoryFileServices& files) {
    for (std::size_t at = 3; at < path.size(); ++at) {
        if ((path[at] == '\\' || path[at] == '/') && files.contents(path.substr(0, at))) {
            return true;
        }
    }
    return false;
}

// Takes the expected pieces off the front of the output one by one.
class OutputReader {
  public:
    explicit OutputReader(std::string output) : output_(std::move(output)), rest_(output_) {}
    bool take(std::string_view piece) {
        if (rest_.substr(0, piece.size()) != piece) return false;
        rest_.remove_prefix(piece.size());
        return true;
    }
    // An error line for the name; gives its number, or 0 when the rest is not one.
    unsigned takeErrorLine(std::string_view name) {
        if (rest_.size() < 9 || rest_.substr(0, 6) != "ERROR ") return 0;
        unsigned number = 0;
        for (char digit : rest_.substr(6, 3)) {
            if (digit == ' ') continue;
            if (digit < '0' || digit > '9') return 0;
            number = number * 10 + static_cast<unsigned>(digit - '0');
        }
        if (number == 0 || number > 255) return 0;
        return take(model::errorLine(number, name) + "\r\n") ? number : 0;
    }
    // "CR LF text in line No line number in module KORVADE  at address HHHH:HHHH CR LF".
    bool takeFatalReport() {
        if (!take("\r\n")) return false;
        const std::size_t in = rest_.find(" in line No line number in module KORVADE  at address ");
        if (in == std::string_view::npos || in == 0) return false;
        rest_.remove_prefix(in + 54);
        if (rest_.size() < 11 || rest_[4] != ':' || rest_.substr(9, 2) != "\r\n") return false;
        for (std::size_t at : {0, 1, 2, 3, 5, 6, 7, 8}) {
            const char digit = rest_[at];
            if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) return false;
        }
        rest_.remove_prefix(11);
        return true;
    }
    bool empty() const { return rest_.empty(); }
    const std::string& all() const { return output_; }

  private:
    std::string output_;
    std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const std::vector<std::string_view> parts =
        splitParts(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
    const std::string_view tail = parts[0];
    const std::string settingsBytes(parts[1]);
    const std::string callerBytes(parts[2]);
    const bool injecting = (flags & flag::injectFailure) != 0;

    MemoryFileServices files{korvade::caseKeptDoorFileName};
    files.addDirectory("C:\\BOARD");
    files.addDirectory("C:\\DOORS");
    if ((flags & flag::boardIsCurrent) != 0) files.setCurrentDirectory(3, "BOARD");
    if ((flags & flag::callerFile) != 0) files.addFile(std::string(callerPath), callerBytes);
    if ((flags & flag::oldDoorFile) != 0) {
        files.addFile(std::string(doorPath), std::string(oldDoorBytes),
                      (flags & flag::readOnlyDoor) != 0);
    }
    const std::string settingsName = model::settingsFileName(tail);
    const std::optional<std::string> settingsFull = fullPathOf(settingsName, files);
    // The settings go where the tail points, unless a directory is there already.
    const bool emptyComponent = settingsFull && hasEmptyComponent(*settingsFull);
    if ((flags & flag::settingsFile) != 0 && settingsFull && !emptyComponent &&
        !crossesAFile(*settingsFull, files) &&
        (!files.exists(*settingsFull) || files.contents(*settingsFull))) {
        files.addFile(*settingsFull, settingsBytes);
    }

    // Every file there is before the run, to see that only the door file changes.
    std::map<std::string, std::string> before;
    for (std::string_view path : {callerPath, doorPath}) {
        if (auto bytes = files.contents(path)) before[std::string(path)] = *bytes;
    }
    if (settingsFull) {
        if (auto bytes = files.contents(*settingsFull)) before[*settingsFull] = *bytes;
    }

    // What the line model says the run reads, as far as it can tell without the run.
    const std::optional<std::string> settingsFile =
        settingsFull ? files.contents(*settingsFull) : std::nullopt;
    const model::SettingsModel settings = model::readSettings(settingsFile.value_or(""));
    std::string callerName;
    std::optional<std::string> callerFull;
    model::CallerModel caller;
    std::string doorName;
    std::optional<std::string> doorFull;
    if (settingsFile && settings.error == 0) {
        callerName = settings.fields[3] + "CALLINFO.BBS";
        callerFull = fullPathOf(callerName, files);
        const std::optional<std::string> callerFile =
            callerFull ? files.contents(*callerFull) : std::nullopt;
        caller = model::readCaller(callerFile.value_or(""));
        doorName =
            settings.fields[4] + "DORINFO" + model::chosenNode(settings.fields, caller) + ".DEF";
        doorFull = fullPathOf(doorName, files);
    }
    // Looked up under the door file's own full path: the in-memory drive takes / for \,
    // so this may be the old door file under another spelling.
    const std::optional<std::string> doorBefore =
        doorFull ? files.contents(*doorFull) : std::nullopt;
    if (injecting) files.inject(failureFor(data[1], flags));
    const std::size_t callsBefore = files.callLog().size();

    korvade::testing::RecordedOutput output;
    korvade::testing::MemoryScreen screen(output);
    korvade::testing::MemoryStandardStreams streams(output);
    korvade::testing::MemoryDevicePorts ports;
    korvade::HostServices host{files, ports, screen, streams};
    const int status = korvade::runConversion(tail, host);

    // The console: box, the lines of the stages reached, at most one error line.
    OutputReader shown(output.bytes);
    const std::string& all = shown.all();
    if (screen.clearCount() != 1) fail("screen not cleared exactly once", all);
    if (!shown.take(korvade::testing::signOnBytes())) fail("sign-on box wrong", all);
    const bool doorDevice = model::isDeviceName(doorName);
    unsigned errorShown = shown.takeErrorLine(settingsName);
    bool reading = false;
    bool creating = false;
    if (errorShown == 0 && !callerName.empty() &&
        shown.take(model::namedLine("reading ", callerName))) {
        reading = true;
        errorShown = shown.takeErrorLine(callerName);
        if (errorShown == 0 && shown.take(model::namedLine("creating ", doorName))) {
            creating = true;
            // A door name on the screen device shows the door lines instead of a file.
            if (doorDevice && upperName(doorName.substr(0, 4)) == "SCRN") {
                (void)shown.take(model::doorFile(model::doorLines(settings.fields, caller)));
            }
            errorShown = shown.takeErrorLine(doorName);
        }
    }
    const bool fatal = errorShown != 0 && shown.takeFatalReport();
    if (!shown.empty()) fail("unexpected console output", all);
    if (fatal && !injecting) fail("fatal report without a failing end", all);
    if (!(errorShown != 0 || creating)) fail("run ended without a door file or an error line", all);
    if (status != static_cast<int>(errorShown)) fail("exit status disagrees with the console", all);
    // A node that names no door file a door opens is refused with 64.
    if (creating && model::nodeRefused(model::chosenNode(settings.fields, caller), doorName) &&
        errorShown != 64) {
        fail("node that names no door file not refused with 64", all);
    }
    if (files.openHandleCount() != 0) fail("handle left open", all);
    // A door line that a door kit would misread (too long for its buffer, or an LF) is never
    // written: the run gives 5 on the door file, unless the name has failed first.
    const std::vector<std::string> doorLines =
        creating ? model::doorLines(settings.fields, caller) : std::vector<std::string>{};
    if (errorShown == 0 && model::misreadByDoorKits(doorLines)) {
        fail("door line that door kits misread written", all);
    }
    const std::string node = creating ? model::chosenNode(settings.fields, caller) : "";
    const bool plainNode = node.size() == 1 && std::isalnum(static_cast<unsigned char>(node[0]));
    if (!injecting && plainNode && model::misreadByDoorKits(doorLines) && errorShown != 5) {
        fail("door line that door kits misread not refused with 5", all);
    }

    // Only the door file may be created, opened for writing or changed.
    const std::string doorKey = backslashed(doorFull.value_or(""));
    for (std::size_t at = callsBefore; at < files.callLog().size(); ++at) {
        const std::string& call = files.callLog()[at];
        const bool creates = call.rfind("create ", 0) == 0;
        const bool opensForWriting =
            call.rfind("open ", 0) == 0 && call.size() >= 2 && call.substr(call.size() - 2) == " 1";
        if (!creates && !opensForWriting) continue;
        const std::string path = call.substr(creates ? 7 : 5, call.rfind(' ') - (creates ? 7 : 5));
        if (!doorFull || backslashed(path) != doorKey)
            fail("file other than the door file opened for writing", all);
    }
    for (const auto& [path, bytes] : before) {
        if (backslashed(path) == doorKey) continue;
        if (files.contents(path) != bytes) fail("file other than the door file changed", all);
    }

    const std::optional<std::string> doorAfter =
        doorFull ? files.contents(*doorFull) : std::nullopt;
    if (errorShown == 0 && !doorDevice) {
        if (!doorFull) fail("run succeeded on a door name that is not a plain file", all);
        if (doorAfter != model::doorFile(model::doorLines(settings.fields, caller))) {
            fail("door file differs from the door rules", all);
        }
        // A door file the run made has the host name that door kits search for; one that
        // was there keeps its own.
        const std::string_view dosName =
            std::string_view(*doorFull).substr(doorFull->find_last_of("\\/") + 1);
        const std::string hostName =
            doorBefore ? upperName(dosName) : model::createdHostName(dosName);
        if (files.hostNameOf(*doorFull) != hostName) fail("door file's host name is wrong", all);
    }
    if (injecting) return 0;

    // Without an injected failure the line model predicts the outcome.
    if (settingsFile) {
        if (settings.error != 0 && errorShown != settings.error)
            fail("settings failure not the model's", all);
        if (settings.error == 0 && !reading) fail("settings read where the model reads them", all);
    } else if (reading) {
        fail("run read settings that do not exist", all);
    }
    if (reading && callerFull && files.contents(*callerFull)) {
        if (caller.error != 0 && errorShown != caller.error)
            fail("caller failure not the model's", all);
        if (caller.error == 0 && !creating)
            fail("caller file failed where the model reads it", all);
    }
    if (errorShown != 0 && doorFull) {
        if (doorAfter != doorBefore) fail("failed run changed the door file", all);
    }
    return 0;
}
