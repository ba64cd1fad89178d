#include "conversion/door_record.h"

#include <array>
#include <string>
#include <string_view>

#include "host/joined_text.h"
#include "textio/run_error.h"

namespace korvade {

namespace {

constexpr std::string_view localPort = "LOCAL";
constexpr std::string_view colourGraphics = "COLOR";

// The port speed is the run of digits at the start of the entry, whatever its length:
// boards that lock the port write 19200 or 38400 there, and a door must see all of it.
Text portSpeed(std::string_view entry) {
    return firstChars(entry, entry.find_first_not_of("0123456789"));
}

}  // namespace

DoorRecord buildDoorRecord(const Settings& settings, const CallerEntries& callers) {
    const bool local = callers.entry(28).starts_with(localPort);
    const bool eightDataBits = callers.entry(27).starts_with('8');
    // Joined as texts: a run of digits near the longest text cannot grow past it.
    Text speed = local ? Text("0 BAUD,N,8,1")
                       : joinTexts(portSpeed(callers.entry(31)),
                                   eightDataBits ? " BAUD,N,8,1" : " BAUD,E,7,1");

    // Only the first blank splits the name; a name without a blank inside it leaves the
    // last name a single blank.
    const Text& name = callers.entry(1);
    const std::size_t blank = firstBlankPosition(name);
    const bool splits = blank != 0 && blank < name.size();

    return DoorRecord{{
        settings.bbsName,
        settings.sysopFirstName,
        settings.sysopLastName,
        local ? Text("COM0") : callers.entry(29),
        std::move(speed),
        Text("0"),
        splits ? firstChars(name, blank - 1) : name,
        splits ? lastChars(name, name.size() - blank) : Text(" "),
        callers.entry(3),
        Text(callers.entry(6).starts_with(colourGraphics) ? "1" : "0"),
        callers.entry(4),
        callers.entry(5),
    }};
}

namespace {

// Where each door line comes from, as buildDoorRecord takes it, for the cause of a line
// that a door kit would misread; lines 6 and 10 are the record's own.
constexpr std::array<std::string_view, 12> doorLineSources{
    "line 1 of the settings file", "line 2 of the settings file",
    "line 3 of the settings file", "line 29 of the caller file",
    "line 31 of the caller file",  "",
    "line 1 of the caller file",   "line 1 of the caller file",
    "line 3 of the caller file",   "",
    "line 4 of the caller file",   "line 5 of the caller file",
};

// The door kit's line buffers: OpenDoors reads each door line with fgets, door lines 5
// and 6 into 80 bytes and every other one into 255. The buffer holds the line, its CR LF
// and the closing NUL; a longer line is read as two.
constexpr std::size_t doorKitLineBuffer = 255;
constexpr std::size_t doorKitShortLineBuffer = 80;
constexpr std::size_t lineEndAndNul = 3;

constexpr std::size_t lineBufferOf(std::size_t index) {
    return index == 4 || index == 5 ? doorKitShortLineBuffer : doorKitLineBuffer;
}

[[noreturn]] void refuseDoorLine(std::size_t index, std::string_view what, std::string_view why) {
    std::string cause = "door line " + std::to_string(index + 1) + ", from ";
    cause.append(doorLineSources.at(index)).append(", ").append(what);
    cause.append(": door kits ").append(why).append(", and every later door line would move");
    throw RunError(error::illegalFunctionCall, std::move(cause));
}

}  // namespace

void refuseLinesDoorKitsMisread(const DoorRecord& record, LineFeedsKept lineFeeds) {
    for (std::size_t index = 0; index < record.lines.size(); ++index) {
        const Text& line = record.lines[index];
        const std::size_t buffer = lineBufferOf(index);
        const std::size_t longest = buffer - lineEndAndNul;
        if (line.size() > longest) {
            const std::string bound = std::to_string(longest);
            refuseDoorLine(index,
                           host::joined({"would hold ", std::to_string(line.size()), " bytes"}),
                           host::joined({"read it as two lines when it holds more than ", bound,
                                         " bytes (their ", std::to_string(buffer),
                                         "-byte buffer for it holds ", bound,
                                         " bytes, the CR LF and a NUL)"}));
        }
        // A CR comes into a field only right after an LF, so the LF is the byte to find.
        if (lineFeeds == LineFeedsKept::some) {
            const std::size_t lineFeed = line.find('\n');
            if (lineFeed != Text::npos) {
                refuseDoorLine(index, "holds an LF as its byte " + std::to_string(lineFeed + 1),
                               "end a line at an LF");
            }
        }
    }
}

void writeDoorRecord(const DoorRecord& record, std::string_view doorPath, FileChannels& channels) {
    channels.openChannel(doorPath, fileChannel, FileChannels::recordLengthNone, ChannelMode::write);
    for (const Text& line : record.lines) channels.writeLine(fileChannel, line);
    channels.closeChannels({fileChannel});
}

}  // namespace korvade
