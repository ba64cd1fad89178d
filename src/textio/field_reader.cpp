#include "textio/field_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "host/joined_text.h"
#include "textio/run_error.h"

namespace korvade {
namespace {

constexpr unsigned char carriageReturn = 0x0D;
constexpr unsigned char lineFeed = 0x0A;
constexpr unsigned char nul = 0x00;
constexpr std::size_t workBytes = FieldReader::workBytes;
// A field holds at most one byte less than the longest text.
constexpr std::size_t maxFieldBytes = maxTextBytes - 1;

// The file of a channel, for a cause: its full path, or the device it was opened as.
std::string fileOf(const Channel& record) {
    return record.fullPath.empty() ? std::string("the device") : record.fullPath;
}

[[noreturn, gnu::cold]] void refuseLongLine(const Channel& record) {
    throw RunError(
        error::illegalFunctionCall,
        host::joined({"line ", std::to_string(record.linesBegun), " of ", fileOf(record), " holds ",
                      std::to_string(maxFieldBytes + 1),
                      " bytes or more, and a line holds at most ", std::to_string(maxFieldBytes)}));
}

[[noreturn, gnu::cold]] void refuseEnd(const Channel& record) {
    const std::uint32_t lines = record.linesBegun - 1;
    if (lines == 0) {
        throw RunError(error::inputPastEndOfFile, host::joined({fileOf(record), " holds no line"}));
    }
    throw RunError(error::inputPastEndOfFile,
                   host::joined({fileOf(record), " has ", std::to_string(lines),
                                 lines == 1 ? " line" : " lines", " and no line ",
                                 std::to_string(record.linesBegun)}));
}

// Gathers single bytes in the reader's work buffer and moves them into the growing text
// 255 bytes at a time; a run of plain bytes goes into the text at once when the work
// buffer holds nothing, so that the usual field, one run, is copied once. Every byte
// taken counts toward the limit, a dropped NUL too, so a file of NUL bytes alone (or
// /dev/zero) ends with 5 instead of being read forever.
class FieldBuilder {
  public:
    FieldBuilder(FieldReader::WorkBuffer& work, const Channel& record)
        : work_(work), record_(record) {}

    void add(unsigned char byte) {
        count(1);
        if (byte == nul) return;
        if (used_ == workBytes) moveWork();
        work_[used_++] = static_cast<char>(byte);
    }

    // A run of bytes that are all kept.
    void addRun(std::string_view run) {
        count(run.size());
        if (used_ == 0) {
            appendToField(run);
            return;
        }
        while (!run.empty()) {
            if (used_ == workBytes) moveWork();
            const std::size_t taken = std::min(run.size(), workBytes - used_);
            std::memcpy(work_.data() + used_, run.data(), taken);
            used_ += taken;
            run.remove_prefix(taken);
        }
    }

    Text take() {
        if (used_ > 0) moveWork();
        return std::move(field_);
    }
    // The bytes of the file taken so far, dropped NULs included.
    std::size_t taken() const { return taken_; }

    // The data ended before the field had a byte: the file holds no further line.
    [[noreturn]] void endedBeforeTheLine() const { refuseEnd(record_); }

  private:
    void count(std::size_t bytes) {
        if (bytes > maxFieldBytes - taken_) refuseLongLine(record_);
        taken_ += bytes;
    }

    void moveWork() {
        appendToField({work_.data(), used_});
        used_ = 0;
    }

    void appendToField(std::string_view bytes) {
        try {
            field_.append(bytes);
        } catch (const std::bad_alloc&) {
            throw RunError(error::outOfStringSpace);
        }
    }

    FieldReader::WorkBuffer& work_;
    const Channel& record_;  // the line's channel, for the cause of a failure
    std::size_t used_ = 0;
    std::size_t taken_ = 0;
    Text field_;
};

// The bytes that end a plain run: CR, LF and NUL, and a Ctrl-Z, which is left to the
// byte source (it ends a disk file there).
constexpr std::array<bool, 256> endsPlainRun = [] {
    std::array<bool, 256> ends{};
    for (const unsigned char byte :
         {carriageReturn, lineFeed, nul, static_cast<unsigned char>(ctrlZ)}) {
        ends[byte] = true;
    }
    return ends;
}();

// The bytes at the start of what waits in the buffer that are simply kept.
std::size_t plainRunLength(std::string_view waiting) {
    const auto end = std::find_if(waiting.begin(), waiting.end(), [](char byte) {
        return endsPlainRun[static_cast<unsigned char>(byte)];
    });
    return static_cast<std::size_t>(end - waiting.begin());
}

// The bytes of the line end that starts what follows a plain run, when the whole of it
// waits in the buffer: CR LF, or an LF alone where the rule lets an LF end a line.
// Anything else (a CR at the end of the buffer or before another byte, an LF that is
// data, a NUL, a Ctrl-Z, nothing) is 0.
std::size_t wholeLineEndLength(std::string_view afterRun, LineRule rule) {
    if (afterRun.empty()) return 0;
    const auto first = static_cast<unsigned char>(afterRun[0]);
    if (first == lineFeed) return rule == LineRule::crEnds ? 0 : 1;
    if (first == carriageReturn && afterRun.size() > 1 &&
        static_cast<unsigned char>(afterRun[1]) == lineFeed) {
        return 2;
    }
    return 0;
}

// The usual line waits whole in the buffer, its line end included, and holds no byte
// that the byte loop would judge: it is taken as one run and one skip, ending where the
// loop would end it, and true is given. Every other line is left to the byte loop.
bool takeWholeLine(FileChannels& channels, int channel, LineRule rule, FieldBuilder& field) {
    const std::string_view waiting = channels.waitingBytes(channel);
    const std::size_t plain = plainRunLength(waiting);
    const std::size_t lineEnd = wholeLineEndLength(waiting.substr(plain), rule);
    if (lineEnd == 0) return false;
    field.addRun(waiting.substr(0, plain));
    channels.skipBytes(channel, plain + lineEnd);
    return true;
}

}  // namespace

// The byte loop below is the whole rule, by the channel's LineRule. Under crEnds a CR
// ends a line, an LF is data, and so is a CR directly after such an LF (the state after
// an LF lasts until the next byte that is no LF); under anyEnds CR LF, CR and LF each end
// a line, and LF CR is two line ends, as CR CR is. A file's rule is the channel's, chosen
// as its first block comes in, so it is read anew after every byte: the first byte of a
// file is what brings that block. The LF after a CR is the channel's to take (see
// FileChannels::fieldEndedWithCr).
Text FieldReader::readField(int channel) {
    // A channel open for writing owes no line end: startField takes nothing from it.
    const Channel& record = channels_.startField(channel);
    if (record.mode == ChannelMode::write) {
        throw RunError(error::inputPastEndOfFile, "the channel is open for writing");
    }
    endedAtLineEnd_ = true;
    FieldBuilder field(work_, record);
    if (wholeLines_ == WholeLines::takenAtOnce &&
        takeWholeLine(channels_, channel, record.lineRule, field)) {
        fieldBytes_ = field.taken();
        return field.take();
    }

    // The plain bytes that wait in the buffer are taken as one run before each byte that
    // is read alone: a run holds no byte that the loop would judge.
    bool anyByte = false;
    bool afterLineFeed = false;
    for (;;) {
        const std::string_view waiting = channels_.waitingBytes(channel);
        const std::size_t plain = plainRunLength(waiting);
        if (plain > 0) {
            field.addRun(waiting.substr(0, plain));
            channels_.skipBytes(channel, plain);
            anyByte = true;
            afterLineFeed = false;
        }
        const std::optional<unsigned char> byte = channels_.readByte(channel);
        if (!byte) {
            if (!anyByte) field.endedBeforeTheLine();
            endedAtLineEnd_ = false;
            break;
        }
        anyByte = true;
        if (record.lineRule == LineRule::crEnds && (*byte == lineFeed || afterLineFeed)) {
            // An LF is data, and so is the CR right after it; any byte ends the state
            // after an LF but another LF.
            afterLineFeed = *byte == lineFeed;
            if (afterLineFeed) lineFeedsKept_ = LineFeedsKept::some;
            field.add(*byte);
            continue;
        }
        if (*byte == lineFeed) break;
        if (*byte == carriageReturn) {
            channels_.fieldEndedWithCr(channel);
            break;
        }
        field.add(*byte);
    }
    fieldBytes_ = field.taken();
    return field.take();
}

}  // namespace korvade
