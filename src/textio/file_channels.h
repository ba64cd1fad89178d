#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/device_ports.h"
#include "host/file_services.h"
#include "textio/channel_errors.h"
#include "textio/console_writer.h"
#include "textio/device_words.h"
#include "textio/run_error.h"

namespace korvade {

enum class ChannelMode : std::uint8_t { read = 1, write = 2 };

// The host names that a file opened for reading answers to: its own name, or also the
// 8.3 form of a long host name, for a name that somebody typed (host::Access says why).
enum class NameMatch : std::uint8_t { ownName, shortNameToo };

// Channel numbers run from 1 to 255.
inline constexpr int lastChannel = 255;
constexpr bool isChannelNumber(int channel) {
    return channel >= 1 && channel <= lastChannel;
}

// Ctrl-Z ends the data of a disk file (readByte holds the rule).
inline constexpr char ctrlZ = '\x1A';

// Flag bits of a channel record.
namespace channelflag {
inline constexpr std::uint8_t characterDevice = 0x80;
inline constexpr std::uint8_t cutPending = 0x40;
// Disk file whose data a Ctrl-Z ended, not its physical end.
inline constexpr std::uint8_t endedAtCtrlZ = 0x10;
// Named device whose last field ended with a CR while no byte waited after it: an LF
// that comes next is the rest of that line end.
inline constexpr std::uint8_t crEndedField = 0x08;
inline constexpr std::uint8_t moreData = 0x04;
inline constexpr std::uint8_t consoleOutput = 0x02;
}  // namespace channelflag

// Which bytes end a line on a channel. A disk file takes its rule from its first block,
// the bytes of the first read before any Ctrl-Z: a block that holds a CR anywhere (a
// board that writes CR LF, as DOS boards do) gives crEnds, where an LF is data, as on
// DOS; a block without a CR (the boards' Unix builds) gives anyEnds, where CR LF, CR and
// LF each end a line. The board's line ends choose, never the bytes a caller typed into
// a field: a Ctrl-J typed into a name cannot make a CR LF file an LF file whose later
// lines move up, and a Ctrl-M typed into an LF file makes a DOS file of it, whose lines
// run together, which the run then refuses as too few. A device keeps anyEnds.
enum class LineRule : std::uint8_t { firstBlockChooses, crEnds, anyEnds };

// One open channel, from a successful open to the close.
struct Channel {
    ChannelMode mode = ChannelMode::read;
    host::Handle handle = 0;
    std::int8_t deviceCode = device::disk;
    std::uint8_t flags = channelflag::moreData;
    std::uint16_t bufferBytes = 512;
    std::uint16_t fillCount = 0;  // reading: bytes placed by the last refill
    std::uint16_t index = 0;      // reading: next byte; writing: bytes waiting
    LineRule lineRule = LineRule::firstBlockChooses;
    std::vector<char> buffer{};
    std::string fullPath;
    std::uint8_t number = 0;
    // Reading: the lines begun so far, the one being read among them, for the cause of a
    // failure of the field reader.
    std::uint32_t linesBegun = 0;

    // Made over as the record of a new open: every field takes the new record's value,
    // and the buffer keeps its memory, sized to the new record's bufferBytes.
    void reuse(Channel&& opened) {
        opened.buffer = std::move(buffer);
        opened.buffer.resize(opened.bufferBytes);
        *this = std::move(opened);
    }

    bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
    bool isNamedDevice() const { return deviceCode != device::disk; }
};

// The end test of a named device that answers it without looking at a byte: raises its
// number. A device whose end test reads returns.
void judgeEndTest(const DeviceRow& row);

// The access code of the open of a disk file in a mode, answering to the names given,
// for a full path whose last component the 8.3 rule cut or kept.
host::Access accessOf(ChannelMode mode, NameMatch names, bool lastIsCut);

// The numbered file channels through which the conversion reaches files and devices.
// Every failure raises a RunError.
class FileChannels {
  public:
    static constexpr int recordLengthNone = -1;
    static constexpr std::uint16_t defaultBufferBytes = 512;

    FileChannels(host::FileServices& files, host::DevicePorts& ports, ConsoleWriter& console);
    FileChannels(const FileChannels&) = delete;
    FileChannels& operator=(const FileChannels&) = delete;
    ~FileChannels();

    void openChannel(std::string_view name, int channel, int recordLength, ChannelMode mode,
                     NameMatch names = NameMatch::ownName);

    void writeLine(int channel, std::string_view text);
    // Closes each listed channel; an empty list closes every open channel.
    void closeChannels(std::initializer_list<int> channels);
    void closeAll();

    // The record of the channel open under a number, or nullptr.
    const Channel* recordOf(int channel) const;
    Channel* recordOf(int channel);
    // The records of every open channel, which an open is judged against.
    std::span<const std::unique_ptr<Channel>> openRecords() const { return records_; }

    // --- Reading: the byte source of the field reader, and the end test ----------------

    // The next byte of a channel open for reading, or nothing at the end of its data.
    // Once the data has ended, it stays ended until the channel is closed.
    std::optional<unsigned char> readByte(int channel);
    // The bytes that wait in a reading channel's buffer from the next byte on, for the
    // field reader to take as one run; empty when a refill is due or the data has ended.
    // A Ctrl-Z among them is readByte's to judge: a run stops before it.
    std::string_view waitingBytes(int channel) const;
    void skipBytes(int channel, std::size_t count);

    // The line end has two owners. The field reader applies the line rule, which byte
    // ends a field, by the channel's LineRule, which the channel chooses when the first
    // block of a file comes in; the channel owns the LF that may follow a CR, since only
    // the channel knows whether it may look past the CR. After a field that a CR ended, a
    // disk channel takes the next byte at once and keeps it unless it is an LF. A named
    // device, whose next byte may wait for a key, takes only an LF that waits in its
    // buffer already; otherwise it keeps the CR in mind (crEndedField), and the next
    // field or end test takes an LF that comes first, so that a device that sends CR LF
    // gives no empty lines.
    void fieldEndedWithCr(int channel);
    // The start of every field: the record of the channel open under the number (52 when
    // none is), with the LF that a named device still owed its last line end taken.
    const Channel& startField(int channel);

    // From now on, reading files and devices must end within the time given, counted
    // from now, in all; a read past it fails with 24, with a cause that begins with the
    // words reading, which say what the bound covers.
    void boundReading(std::chrono::milliseconds within, std::string_view reading);

    // What the file services met that the sysop should hear of although no call failed,
    // each a whole line for standard error (host::FileServices::notices).
    std::span<const std::string> hostNotices() { return files_.notices(); }

    // Whether a channel open for reading has no byte left. It looks at bytes, never at
    // lines, and leaves every byte of a line for the next read.
    bool atEnd(int channel);

  private:
    // The record of an open channel; 52 for a number under which none is open.
    Channel& recordOfOpenChannel(int channel);
    std::optional<unsigned char> readByte(Channel& record);
    bool refill(Channel& record);
    void takeRestOfLineEnd(Channel& record);
    void takeLineFeed(Channel& record);

    void openDevice(std::string_view name, const DeviceRow& row, int channel,
                    std::uint16_t bufferBytes, ChannelMode mode);
    host::Handle openDiskFile(const std::string& fullPath, ChannelMode mode, host::Access access);
    std::unique_ptr<Channel> makeRecord(Channel opened);
    void putBytes(Channel& record, std::string_view bytes);
    void putCharacters(Channel& record, std::string_view bytes);
    void writeOut(Channel& record);
    [[noreturn]] void endShortWrite(Channel& record, host::WriteReply written);
    void closeEach(std::span<const int> channels);
    void closeOne(int channel);

    host::DosReply readCall(Channel& record);
    host::WriteReply writeCall(Channel& record, std::span<const char> bytes);
    host::DosReply closeCall(Channel& record);

    // The error number of a failed call, by the failure table and the failure that its
    // services gave for it; resets the disks first where the table asks it.
    ErrorNumber failureNumber(ChannelCall call, const host::DosReply& reply, host::Target target,
                              const host::Failure& asked);
    // The services that made a failed call, whose lastFailure tells why it failed: a
    // named device's ports, or the file services.
    enum class CauseFrom : std::uint8_t { files, ports };
    static CauseFrom causeFrom(const Channel& record);
    host::Failure lastFailureOf(CauseFrom from);
    // Raises the number of a failed call with the cause that its services gave for it,
    // asked here once, or taken before a call that had to come first.
    [[noreturn]] void raiseFailure(ChannelCall call, const host::DosReply& reply,
                                   host::Target target, CauseFrom from);
    [[noreturn]] void raiseFailure(ChannelCall call, const host::DosReply& reply,
                                   host::Target target, host::Failure failure);

    host::FileServices& files_;
    host::DevicePorts& ports_;
    ConsoleWriter& console_;
    // A record comes into its slot and leaves it only through these two, which keep the
    // table and the records in step. attach takes the room that makeRecord made.
    void attach(int channel, std::unique_ptr<Channel> record);
    std::unique_ptr<Channel> detach(int channel);

    // The records of the open channels, and the table that finds each by its number
    // (slot 0 unused). The table owns nothing, so that the end of a run that used one
    // channel does not pass over 256 slots to free them.
    std::vector<std::unique_ptr<Channel>> records_;
    std::array<Channel*, lastChannel + 1> slots_{};
    // The record of the channel closed last, buffer and all, made over for the next open:
    // a run opens its files one after the other and so makes one record.
    std::unique_ptr<Channel> spareRecord_;
};

}  // namespace korvade
