#include "textio/file_channels.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

#include "host/joined_text.h"
#include "textio/device_words.h"
#include "textio/open_judgement.h"

namespace korvade {
namespace {

using host::DosReply;
using host::Target;

constexpr unsigned char lineFeed = 0x0A;

Target targetOf(const Channel& record) {
    return record.has(channelflag::characterDevice) ? Target::characterDevice : Target::disk;
}

// Reading: bytes wait in the buffer from the index on; no refill is due and the data has
// not ended.
bool bytesWait(const Channel& record) {
    return record.mode == ChannelMode::read && record.has(channelflag::moreData) &&
           record.index < record.fillCount;
}

// The rule of a disk file by its first block: any CR before the first Ctrl-Z makes it a
// DOS file.
LineRule ruleOfFirstBlock(const Channel& record) {
    const std::string_view block(record.buffer.data(), record.fillCount);
    const std::string_view data = block.substr(0, block.find(ctrlZ));
    return data.find('\r') != std::string_view::npos ? LineRule::crEnds : LineRule::anyEnds;
}

// A device that answers the end test with an error, as the device table says.
[[noreturn, gnu::cold]] void refuseEndTest(const DeviceRow& row) {
    if (row.endAnswer == EndAnswer::badMode) {
        throw RunError(error::badFileMode,
                       host::joined({row.word, ": is a device for writing, with no end to test"}));
    }
    throw RunError(error::illegalFunctionCall,
                   host::joined({row.word,
                                 ": is a device that tells no end of its data, and a "
                                 "file read to its end cannot be one"}));
}

}  // namespace

FileChannels::FileChannels(host::FileServices& files, host::DevicePorts& ports,
                           ConsoleWriter& console)
    : files_(files), ports_(ports), console_(console) {}

// Open channels are closed by closeAll at the end of the run; what is left here is only
// memory.
FileChannels::~FileChannels() = default;

void FileChannels::attach(int channel, std::unique_ptr<Channel> record) {
    slots_[static_cast<std::size_t>(channel)] = record.get();
    records_.push_back(std::move(record));
}

std::unique_ptr<Channel> FileChannels::detach(int channel) {
    Channel* const inSlot = recordOf(channel);
    if (inSlot == nullptr) return nullptr;
    slots_[static_cast<std::size_t>(channel)] = nullptr;
    const auto found = std::find_if(records_.begin(), records_.end(), [inSlot](const auto& record) {
        return record.get() == inSlot;
    });
    std::unique_ptr<Channel> record = std::move(*found);
    records_.erase(found);
    return record;
}

const Channel* FileChannels::recordOf(int channel) const {
    return isChannelNumber(channel) ? slots_[static_cast<std::size_t>(channel)] : nullptr;
}

Channel* FileChannels::recordOf(int channel) {
    return const_cast<Channel*>(std::as_const(*this).recordOf(channel));
}

Channel& FileChannels::recordOfOpenChannel(int channel) {
    Channel* record = recordOf(channel);
    if (record == nullptr) throw RunError(error::badFileNameOrNumber);
    return *record;
}

// --- Opening ---------------------------------------------------------------------------

host::Access accessOf(ChannelMode mode, NameMatch names, bool lastIsCut) {
    if (mode == ChannelMode::write) return host::Access::writeOnly;
    if (names == NameMatch::ownName) return host::Access::readOnly;
    return lastIsCut ? host::Access::readOnlyCutName : host::Access::readOnlyShortNameToo;
}

void FileChannels::openChannel(std::string_view name, int channel, int recordLength,
                               ChannelMode mode, NameMatch names) {
    OpenTarget target = judgeOpen(name, channel, recordLength, mode, files_, *this);
    if (target.device != nullptr) {
        openDevice(name, *target.device, channel, target.bufferBytes, mode);
        return;
    }

    const host::Handle handle =
        openDiskFile(target.fullPath, mode, accessOf(mode, names, target.lastIsCut));
    std::unique_ptr<Channel> record = makeRecord({.mode = mode,
                                                  .handle = handle,
                                                  .bufferBytes = target.bufferBytes,
                                                  .fullPath = std::move(target.fullPath),
                                                  .number = static_cast<std::uint8_t>(channel)});

    // A name the file system resolves to one of its own devices: bytes go through one
    // at a time, unchanged, so put the device into raw mode.
    const DosReply information = files_.deviceInformation(handle);
    if (!information.ok()) {
        host::Failure failure = files_.lastFailure();
        files_.close(handle);
        raiseFailure(ChannelCall::deviceInformation, information, Target::disk, std::move(failure));
    }
    if ((information.value & host::deviceinfo::characterDevice) != 0) {
        record->flags |= channelflag::characterDevice;
        record->lineRule = LineRule::anyEnds;
        if ((information.value & host::deviceinfo::consoleOutput) != 0) {
            record->flags |= channelflag::consoleOutput;
        }
        const auto raw =
            static_cast<std::uint16_t>((information.value | host::deviceinfo::rawMode) & 0x00FF);
        const DosReply set = files_.setDeviceInformation(handle, raw);
        if (!set.ok()) {
            host::Failure failure = files_.lastFailure();
            files_.close(handle);
            raiseFailure(ChannelCall::setRawMode, set, Target::characterDevice, std::move(failure));
        }
        record->bufferBytes = 1;
    } else if (mode == ChannelMode::write) {
        // DOS keeps the old contents until the first write-out; the cut happens there.
        record->flags |= channelflag::cutPending;
    }
    attach(channel, std::move(record));
}

host::Handle FileChannels::openDiskFile(const std::string& fullPath, ChannelMode mode,
                                        host::Access access) {
    const bool writing = mode == ChannelMode::write;
    const DosReply opened = files_.open(fullPath, access);
    if (opened.ok()) return opened.value;
    if (!writing || opened.critical || opened.error != host::dos::fileNotFound) {
        raiseFailure(writing ? ChannelCall::openForWriting : ChannelCall::openForReading, opened,
                     Target::disk, CauseFrom::files);
    }

    // A missing file is made as a plain file and written through the handle that made
    // it, so that nothing put under the name in between is written instead.
    const DosReply created = files_.create(fullPath, 0);
    if (created.ok()) return created.value;
    if (created.critical || created.error != host::dos::fileExists) {
        raiseFailure(ChannelCall::create, created, Target::disk, CauseFrom::files);
    }
    // Another run made the file in the meantime: it is opened as any existing file, whose
    // lock and cut at the first write-out keep the sharing rule.
    const DosReply reopened = files_.open(fullPath, host::Access::writeOnly);
    if (!reopened.ok()) {
        raiseFailure(ChannelCall::openTakenName, reopened, Target::disk, CauseFrom::files);
    }
    return reopened.value;
}

// The device and its mode are judged already.
void FileChannels::openDevice(std::string_view name, const DeviceRow& row, int channel,
                              std::uint16_t bufferBytes, ChannelMode mode) {
    const std::string_view settings = name.substr(row.word.size() + 1);
    const DeviceUse use = mode == ChannelMode::read ? row.forReading : row.forWriting;
    const bool throughPort = use == DeviceUse::port;
    host::Handle handle = 0;
    if (throughPort) {
        const DosReply opened = ports_.open(row.port, settings);
        if (!opened.ok()) {
            raiseFailure(ChannelCall::openPort, opened, Target::characterDevice, CauseFrom::ports);
        }
        handle = opened.value;
    }
    std::unique_ptr<Channel> record;
    try {
        record = makeRecord({.mode = mode,
                             .handle = handle,
                             .deviceCode = row.deviceCode,
                             .bufferBytes = bufferBytes,
                             .lineRule = LineRule::anyEnds,
                             .fullPath = std::string(name),
                             .number = static_cast<std::uint8_t>(channel)});
    } catch (const RunError&) {
        if (throughPort) ports_.close(handle);
        throw;
    }
    // Devices take their bytes as they come, a line at a time, 0x1A included on input.
    record->flags |= channelflag::characterDevice;
    if (row.consoleOutput) record->flags |= channelflag::consoleOutput;
    attach(channel, std::move(record));
}

std::unique_ptr<Channel> FileChannels::makeRecord(Channel opened) {
    const bool onDisk = !opened.isNamedDevice();
    const host::Handle handle = opened.handle;
    try {
        // Room for the record among the open ones is made here, where running out of
        // memory is error 7 with the file closed, as for the record itself.
        if (records_.size() == records_.capacity()) records_.reserve(2 * records_.size() + 1);
        std::unique_ptr<Channel> record =
            spareRecord_ ? std::move(spareRecord_) : std::make_unique<Channel>();
        record->reuse(std::move(opened));
        return record;
    } catch (const std::bad_alloc&) {
        if (onDisk) files_.close(handle);
        throw RunError(error::outOfMemory);
    }
}

// --- Writing ---------------------------------------------------------------------------

void FileChannels::writeLine(int channel, std::string_view text) {
    Channel& record = recordOfOpenChannel(channel);
    if (record.mode == ChannelMode::read) throw RunError(error::badFileMode);
    if (record.deviceCode == device::screen) {
        console_.writeLine(text);
        return;
    }
    if (record.has(channelflag::characterDevice)) {
        putCharacters(record, text);
        putCharacters(record, "\r\n");
        // Each line reaches the device when its call returns.
        writeOut(record);
        return;
    }
    putBytes(record, text);
    putBytes(record, "\r\n");
}

void FileChannels::putBytes(Channel& record, std::string_view bytes) {
    while (!bytes.empty()) {
        if (record.index == record.bufferBytes) writeOut(record);
        const std::size_t room = record.bufferBytes - record.index;
        const std::size_t count = std::min(room, bytes.size());
        std::memcpy(record.buffer.data() + record.index, bytes.data(), count);
        record.index = static_cast<std::uint16_t>(record.index + count);
        bytes.remove_prefix(count);
    }
}

void FileChannels::putCharacters(Channel& record, std::string_view bytes) {
    for (const char byte : bytes) {
        // A device would take 0x1A as the end of its input.
        if (byte == ctrlZ) continue;
        if (record.index == record.bufferBytes) writeOut(record);
        record.buffer[record.index++] = byte;
    }
}

void FileChannels::writeOut(Channel& record) {
    if (record.has(channelflag::cutPending)) {
        record.flags &= static_cast<std::uint8_t>(~channelflag::cutPending);
        const host::WriteReply cut = writeCall(record, {});
        if (!cut.ok()) raiseFailure(ChannelCall::write, cut, targetOf(record), causeFrom(record));
    }
    if (record.index == 0) return;
    const std::uint16_t count = record.index;
    record.index = 0;
    host::WriteReply written = writeCall(record, std::span(record.buffer.data(), count));
    if (!written.ok()) {
        raiseFailure(ChannelCall::write, written, targetOf(record), causeFrom(record));
    }
    if (written.value >= count) return;
    // The console output swallows one byte of a line end without harm.
    if (record.has(channelflag::consoleOutput) && written.value + 1 == count) return;
    endShortWrite(record, std::move(written));
}

// A short write ends the channel at once. While the channel is being closed its slot is
// already free and the closer releases the handle.
void FileChannels::endShortWrite(Channel& record, host::WriteReply written) {
    const ErrorNumber number =
        failureNumber(ChannelCall::shortWrite, written, targetOf(record), host::Failure{});
    std::string cause = std::move(written.shortfall);
    std::unique_ptr<Channel> ended = detach(record.number);
    if (ended) closeCall(*ended);
    throw RunError(number, std::move(cause));
}

// --- Reading ---------------------------------------------------------------------------

std::optional<unsigned char> FileChannels::readByte(int channel) {
    return readByte(recordOfOpenChannel(channel));
}

std::optional<unsigned char> FileChannels::readByte(Channel& record) {
    if (record.mode == ChannelMode::write) throw RunError(error::badFileMode);
    if (!record.has(channelflag::moreData)) return std::nullopt;
    if (record.index == record.fillCount && !refill(record)) return std::nullopt;
    const char byte = record.buffer[record.index];
    // Ctrl-Z ends the data of a disk file and stays unread; a device delivers it as any
    // byte.
    if (byte == ctrlZ && !record.has(channelflag::characterDevice)) {
        record.flags = static_cast<std::uint8_t>((record.flags & ~channelflag::moreData) |
                                                 channelflag::endedAtCtrlZ);
        return std::nullopt;
    }
    ++record.index;
    return static_cast<unsigned char>(byte);
}

// Reads the next block into the buffer; false when no byte came, which ends the data.
bool FileChannels::refill(Channel& record) {
    const DosReply read = readCall(record);
    if (!read.ok()) raiseFailure(ChannelCall::read, read, targetOf(record), causeFrom(record));
    if (read.value == 0) {
        record.flags &= static_cast<std::uint8_t>(~channelflag::moreData);
        return false;
    }
    record.fillCount = read.value;
    record.index = 0;
    if (record.lineRule == LineRule::firstBlockChooses) record.lineRule = ruleOfFirstBlock(record);
    return true;
}

std::string_view FileChannels::waitingBytes(int channel) const {
    const Channel* record = recordOf(channel);
    if (record == nullptr || !bytesWait(*record)) return {};
    return {record->buffer.data() + record->index,
            static_cast<std::size_t>(record->fillCount - record->index)};
}

void FileChannels::skipBytes(int channel, std::size_t count) {
    Channel& record = recordOfOpenChannel(channel);
    const auto waiting = static_cast<std::size_t>(record.fillCount - record.index);
    record.index = static_cast<std::uint16_t>(record.index + std::min(count, waiting));
}

void FileChannels::fieldEndedWithCr(int channel) {
    Channel& record = recordOfOpenChannel(channel);
    if (record.isNamedDevice() && !bytesWait(record)) {
        record.flags |= channelflag::crEndedField;
        return;
    }
    takeLineFeed(record);
}

const Channel& FileChannels::startField(int channel) {
    Channel& record = recordOfOpenChannel(channel);
    takeRestOfLineEnd(record);
    ++record.linesBegun;
    return record;
}

void FileChannels::takeRestOfLineEnd(Channel& record) {
    if (!record.has(channelflag::crEndedField)) return;
    record.flags &= static_cast<std::uint8_t>(~channelflag::crEndedField);
    takeLineFeed(record);
}

// Takes the next byte when it is an LF; any other byte stays for the next read.
void FileChannels::takeLineFeed(Channel& record) {
    const std::optional<unsigned char> next = readByte(record);
    if (next && *next != lineFeed) --record.index;
}

void judgeEndTest(const DeviceRow& row) {
    if (row.endAnswer != EndAnswer::byteTest) refuseEndTest(row);
}

void FileChannels::boundReading(std::chrono::milliseconds within, std::string_view reading) {
    files_.boundReading(within, reading);
    ports_.boundReading(within, reading);
}

bool FileChannels::atEnd(int channel) {
    Channel& record = recordOfOpenChannel(channel);
    if (record.isNamedDevice()) judgeEndTest(deviceRowOf(record.deviceCode));
    if (record.mode == ChannelMode::write) throw RunError(error::badFileMode);
    takeRestOfLineEnd(record);
    if (!readByte(record)) return true;
    // The byte stays for the next read.
    --record.index;
    return false;
}

// --- Closing ---------------------------------------------------------------------------

// Inline: the body of the loop of every close, which a run makes once per file.
inline void FileChannels::closeOne(int channel) {
    // The number is free before anything can fail, so nothing is closed twice.
    std::unique_ptr<Channel> record = detach(channel);
    if (!record) return;
    if (!record->isNamedDevice() && record->mode == ChannelMode::write &&
        !record->has(channelflag::characterDevice)) {
        try {
            writeOut(*record);
        } catch (const RunError&) {
            closeCall(*record);
            throw;
        }
    }
    const DosReply closed = closeCall(*record);
    const Target target = targetOf(*record);
    const CauseFrom from = causeFrom(*record);
    spareRecord_ = std::move(record);
    if (!closed.ok()) raiseFailure(ChannelCall::close, closed, target, from);
}

// Closes the open channels among the numbers, in their order, passing over the rest;
// every one is closed, and the first failure is raised after the last one.
void FileChannels::closeEach(std::span<const int> channels) {
    std::optional<RunError> first;
    for (const int channel : channels) {
        // Once nothing is open, the numbers left name no channel.
        if (records_.empty()) break;
        try {
            closeOne(channel);
        } catch (RunError& failure) {
            if (!first) first = std::move(failure);
        }
    }
    if (first) throw std::move(*first);
}

void FileChannels::closeChannels(std::initializer_list<int> channels) {
    if (channels.size() == 0) {
        closeAll();
        return;
    }
    closeEach({channels.begin(), channels.size()});
}

void FileChannels::closeAll() {
    static constexpr std::array<int, lastChannel> everyChannel = [] {
        std::array<int, lastChannel> numbers{};
        std::iota(numbers.begin(), numbers.end(), 1);
        return numbers;
    }();
    closeEach(everyChannel);
}

// --- Calls and their failures ----------------------------------------------------------

DosReply FileChannels::readCall(Channel& record) {
    const std::span into(record.buffer.data(), record.bufferBytes);
    return record.isNamedDevice() ? ports_.read(record.handle, into)
                                  : files_.read(record.handle, into);
}

host::WriteReply FileChannels::writeCall(Channel& record, std::span<const char> bytes) {
    return record.isNamedDevice() ? ports_.write(record.handle, bytes)
                                  : files_.write(record.handle, bytes);
}

DosReply FileChannels::closeCall(Channel& record) {
    if (!record.isNamedDevice()) return files_.close(record.handle);
    if (record.deviceCode == device::screen) return DosReply::success();
    return ports_.close(record.handle);
}

ErrorNumber FileChannels::failureNumber(ChannelCall call, const DosReply& reply, Target target,
                                        const host::Failure& asked) {
    const ChannelFailure failure =
        channelFailure(call, reply, target, [&asked] { return asked.extendedError; });
    // DOS may still hold sectors for a write-protected disk; they must not be written later.
    if (failure.resetDisks) files_.resetDisks();
    return failure.number;
}

void FileChannels::raiseFailure(ChannelCall call, const DosReply& reply, Target target,
                                host::Failure failure) {
    throw RunError(failureNumber(call, reply, target, failure), std::move(failure.cause));
}

void FileChannels::raiseFailure(ChannelCall call, const DosReply& reply, Target target,
                                CauseFrom from) {
    raiseFailure(call, reply, target, lastFailureOf(from));
}

FileChannels::CauseFrom FileChannels::causeFrom(const Channel& record) {
    return record.isNamedDevice() ? CauseFrom::ports : CauseFrom::files;
}

host::Failure FileChannels::lastFailureOf(CauseFrom from) {
    return from == CauseFrom::ports ? ports_.lastFailure() : files_.lastFailure();
}

}  // namespace korvade
