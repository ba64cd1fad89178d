/*
 * Decides whether an open may go ahead and returns where it would lead, without opening anything
 * or changing a channel. The name is first looked up as a device word; a name that is none is
 * expanded to a full path, which can ask the host for the current drive and directory. Checks of
 * the channel, the record length and the channels already open follow. The first check that fails
 * throws, so their order decides which error a caller sees when several things are wrong.
 */
#include "textio/open_judgement.h"

#include <cstddef>
#include <utility>

#include "host/joined_text.h"
#include "textio/full_path.h"
#include "textio/run_error.h"

namespace korvade {

namespace {

constexpr int maxRecordLength = 32767;

// --- The refusals made without asking the host, each with its cause -------------------

// A device refused: the device word and why, with the text after its colon where that is
// the reason.
[[noreturn, gnu::cold]] void refuseDevice(ErrorNumber number, const DeviceRow& row,
                                          std::string_view why, std::string_view text = {},
                                          std::string_view end = {}) {
    throw RunError(number, host::joined({row.word, ":", why, text, end}));
}

[[noreturn, gnu::cold]] void refuseEmptyName() {
    throw RunError(error::badFileNameOrNumber, "the name is empty");
}

[[noreturn, gnu::cold]] void refusePattern(const std::string& fullPath) {
    // For C:\DATA\*.TXT the separator is at 7, so the cause shows *.TXT. Without a separator, npos
    // + 1 wraps to 0 and the whole path is shown.
    const std::size_t separator = fullPath.find_last_of("\\/");
    throw RunError(error::badFileName,
                   host::joined({"the file name ", std::string_view(fullPath).substr(separator + 1),
                                 " holds * or ?, which make it a pattern for many names and not "
                                 "one name"}));
}

void judgeDeviceUse(std::string_view name, const DeviceRow& row, ChannelMode mode,
                    const FileChannels& channels) {
    switch (mode == ChannelMode::read ? row.forReading : row.forWriting) {
        case DeviceUse::refused:
            refuseDevice(error::badFileMode, row,
                         mode == ChannelMode::read
                             ? " is a device that cannot be opened for reading"
                             : " is a device that cannot be opened for writing");
        case DeviceUse::unavailable:
            refuseDevice(error::deviceUnavailable, row, " is a DOS device that korvade has not");
        case DeviceUse::screen:
        case DeviceUse::port:
            break;
    }
    if (row.oneChannelOnly) {
        // Records are matched by device code, not by the word typed, and in either mode.
        for (const auto& open : channels.openRecords()) {
            if (open->deviceCode == row.deviceCode) {
                refuseDevice(error::fileAlreadyOpen, row, " is open on another channel");
            }
        }
    }
    // The + 1 steps over the colon: a four-byte word puts the settings at offset 5. The name must
    // reach at least that far, since substr throws std::out_of_range beyond the end.
    const std::string_view settings = name.substr(row.word.size() + 1);
    if (row.printerText && !isPrinterText(settings)) {
        refuseDevice(error::badFileName, row, " takes only blanks or BIN after its colon, not \"",
                     settings, "\"");
    }
}

}  // namespace

OpenTarget judgeOpen(std::string_view name, int channel, int recordLength, ChannelMode mode,
                     host::FileServices& files, const FileChannels& channels) {
    if (name.empty()) refuseEmptyName();

    OpenTarget target;
    target.device = deviceRowOf(name);
    if (target.device == nullptr) {
        FullPath fullPath = expandAskingFileSystem(name, files);
        if (fullPath.lastIsPattern) refusePattern(fullPath.path);
        target.fullPath = std::move(fullPath.path);
        target.lastIsCut = fullPath.lastIsCut;
    }

    // The name has been judged by now, so a pattern on channel 300 raises badFileName, not
    // badFileNameOrNumber.
    if (!isChannelNumber(channel)) throw RunError(error::badFileNameOrNumber);
    if (channels.recordOf(channel) != nullptr) throw RunError(error::fileAlreadyOpen);

    if (recordLength >= 1 && recordLength <= maxRecordLength) {
        // The range check keeps the cast from losing bits. recordLengthNone leaves the default of
        // 512; 0 or 32768 raises illegalFunctionCall.
        target.bufferBytes = static_cast<std::uint16_t>(recordLength);
    } else if (recordLength != FileChannels::recordLengthNone) {
        throw RunError(error::illegalFunctionCall);
    }

    if (target.device != nullptr) {
        judgeDeviceUse(name, *target.device, mode, channels);
        return target;
    }

    // A write is refused if the path is open in either mode, while a read is not compared at all.
    // Paths must match byte for byte.
    if (mode == ChannelMode::write) {
        for (const auto& open : channels.openRecords()) {
            if (!open->isNamedDevice() && open->fullPath == target.fullPath) {
                throw RunError(error::fileAlreadyOpen);
            }
        }
    }
    return target;
}

}  // namespace korvade
