#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/device_ports.h"
#include "host/file_services.h"
#include "textio/channel_errors.h"
#include "textio/console_writer.h"
#include "textio/device_words.h"
#include "textio/run_error.h"

namespace korvade {

enum class ChannelMode : std::uint8_t { read = 1, write = 2 };

// Channel numbers run from 1 to 255.
inline constexpr int lastChannel = 255;
constexpr bool isChannelNumber(int channel) {
    return channel >= 1 && channel <= lastChannel;
}

// Ctrl-Z ends the data of a disk file and stays unread; a device delivers it as any byte.
inline constexpr char ctrlZ = '\x1A';

// Flag bits of a channel record.
namespace channelflag {
inline constexpr std::uint8_t characterDevice = 0x80;
inline constexpr std::uint8_t cutPending = 0x40;
// Device channel whose last field ended with a CR: an LF that comes next is the rest of
// that line end. Nothing is read ahead on a device, so the mark waits for the next byte.
inline constexpr std::uint8_t crEndedField = 0x08;
inline constexpr std::uint8_t moreData = 0x04;
inline constexpr std::uint8_t consoleOutput = 0x02;
}  // namespace channelflag

// One open channel, from a successful open to the close.
struct Channel {
    ChannelMode mode = ChannelMode::read;
    host::Handle handle = 0;
    std::int8_t deviceCode = device::disk;
    std::uint8_t flags = 0;
    std::uint16_t bufferBytes = 512;
    std::uint16_t fillCount = 0;  // reading: bytes placed by the last refill
    std::uint16_t index = 0;      // reading: next byte; writing: bytes waiting
    std::vector<char> buffer;
    std::string fullPath;
    std::uint8_t number = 0;

    bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
    bool isNamedDevice() const { return deviceCode != device::disk; }
    // Reading: bytes wait in the buffer from the index on; no refill is due and the data
    // has not ended.
    bool hasWaitingBytes() const {
        return mode == ChannelMode::read && has(channelflag::moreData) && index < fillCount;
    }
    // Reading: the byte at the index waits and is data. Ctrl-Z ends the data of a disk
    // file; a device delivers it as any byte.
    bool dataByteWaits() const {
        return hasWaitingBytes() && (buffer[index] != ctrlZ || has(channelflag::characterDevice));
    }
    std::string_view waitingBytes() const {
        return {buffer.data() + index, static_cast<std::size_t>(fillCount - index)};
    }
};

// The numbered file channels through which the conversion reaches files and devices.
// Every failure raises a RunError.
class FileChannels {
  public:
    static constexpr int recordLengthNone = -1;

    FileChannels(host::FileServices& files, host::DevicePorts& ports, ConsoleWriter& console);
    FileChannels(const FileChannels&) = delete;
    FileChannels& operator=(const FileChannels&) = delete;
    ~FileChannels();

    void openChannel(std::string_view name, int channel, int recordLength, ChannelMode mode);
    void writeLine(int channel, std::string_view text);
    // Closes each listed channel; an empty list closes every open channel.
    void closeChannels(std::initializer_list<int> channels);
    void closeAll();

    // The byte source of the field reader, on a channel open for reading. A byte that
    // waits in the buffer is taken here, without a call: every byte of a file passes.
    std::optional<unsigned char> readByte(int channel) {
        Channel* record = findOpen(channel);
        if (record != nullptr && record->dataByteWaits()) {
            return static_cast<unsigned char>(record->buffer[record->index++]);
        }
        return refillOrEnd(channel);
    }
    void stepBack(int channel);
    // On a device channel, after a field ended with CR: notes that an LF may still
    // follow as the rest of that line end, and takes that LF when it comes (a device
    // that sends CR LF gives no empty lines). The end test and the next read take it
    // first; on a disk channel the reader has already looked ahead, and both do nothing.
    // Every line read passes here and through the end test, so the usual case of each is
    // answered in place and only the rest costs a call.
    void markCrEndedField(int channel);
    void takeRestOfLineEnd(int channel) {
        Channel& record = recordOfOpenChannel(channel);
        if (record.has(channelflag::crEndedField)) takeLineFeedAfterCr(channel, record);
    }
    bool atEnd(int channel) {
        Channel& record = recordOfOpenChannel(channel);
        // A disk file with a data byte waiting has not ended.
        if (!record.isNamedDevice() && record.dataByteWaits()) return false;
        return atEndAfterChecks(channel, record);
    }
    // The bytes that wait in a reading channel's buffer from its index on; empty when a
    // refill is due or the data has ended. The field reader takes a run of them at once
    // and then skips past what it used, so that a line costs no call per byte. A Ctrl-Z
    // among them is readByte's to judge (it ends a disk file): a run stops before it.
    std::string_view bufferedBytes(int channel) const {
        const Channel* record = find(channel);
        if (record == nullptr || !record->hasWaitingBytes()) return {};
        return record->waitingBytes();
    }
    void skipBytes(int channel, std::size_t count) {
        Channel& record = recordOfOpenChannel(channel);
        const auto waiting = static_cast<std::size_t>(record.fillCount - record.index);
        record.index = static_cast<std::uint16_t>(record.index + std::min(count, waiting));
    }

    // The open channel under a number, or nullptr.
    const Channel* find(int channel) const { return recordInSlot(channel); }

  private:
    Channel* findOpen(int channel) { return recordInSlot(channel); }
    // The record under a channel number, or nullptr.
    Channel* recordInSlot(int channel) const {
        return isChannelNumber(channel) ? slots_[static_cast<std::size_t>(channel)] : nullptr;
    }
    // The record of an open channel; 52 for a number under which none is open.
    Channel& recordOfOpenChannel(int channel) {
        Channel* record = findOpen(channel);
        if (record == nullptr) raiseNoOpenChannel();
        return *record;
    }
    [[noreturn]] static void raiseNoOpenChannel();
    std::optional<unsigned char> refillOrEnd(int channel);
    void takeLineFeedAfterCr(int channel, Channel& record);
    bool atEndAfterChecks(int channel, Channel& record);
    void openDevice(std::string_view name, const DeviceRow& row, int channel,
                    std::uint16_t bufferBytes, ChannelMode mode);
    host::Handle openDiskFile(const std::string& fullPath, ChannelMode mode);
    std::unique_ptr<Channel> makeRecord(ChannelMode mode, host::Handle handle,
                                        std::int8_t deviceCode, std::uint16_t bufferBytes,
                                        std::string fullPath, int channel);
    void putBytes(Channel& record, std::string_view bytes);
    void putCharacters(Channel& record, std::string_view bytes);
    void writeOut(Channel& record);
    void closeOne(int channel);

    host::DosReply readCall(Channel& record);
    host::DosReply writeCall(Channel& record, std::span<const char> bytes);
    host::DosReply closeCall(Channel& record);

    // The error number of a failed call, by the failure table; resets the disks first
    // where the table asks it.
    ErrorNumber failureNumber(ChannelCall call, const host::DosReply& reply, host::Target target);
    [[noreturn]] void raiseFailure(ChannelCall call, const host::DosReply& reply,
                                   host::Target target);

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
