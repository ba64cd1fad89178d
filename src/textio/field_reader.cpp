#include "textio/field_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "textio/run_error.h"

namespace korvade {
namespace {

constexpr unsigned char carriageReturn = 0x0D;
constexpr unsigned char lineFeed = 0x0A;
constexpr unsigned char nul = 0x00;
constexpr std::size_t workBytes = FieldReader::workBytes;
// A field holds at most one byte less than the longest text.
constexpr std::size_t maxFieldBytes = maxTextBytes - 1;

// Gathers single bytes in the reader's work buffer and moves them into the growing text
// 255 bytes at a time; a run of plain bytes goes into the text at once when the work
// buffer holds nothing, so that the usual field, one run, is copied once. Every byte
// taken counts toward the limit, a dropped NUL too, so a file of NUL bytes alone (or
// /dev/zero) ends with 5 instead of being read forever.
class FieldBuilder {
  public:
    explicit FieldBuilder(FieldReader::WorkBuffer& work) : work_(work) {}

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

  private:
    void count(std::size_t bytes) {
        if (bytes > maxFieldBytes - taken_) throw RunError(error::illegalFunctionCall);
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
    std::size_t used_ = 0;
    std::size_t taken_ = 0;
    Text field_;
};

// The bytes that end a plain run: CR, LF and NUL, and a Ctrl-Z, which is left to the
// byte source (it ends a disk file there). Every byte of a file is judged, so the
// judgement is a table look-up: find_first_of would search the four bytes for each one.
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
// waits in the buffer: an LF alone, or CR LF where the reader looks past a CR. Anything
// else (a CR at the end of the buffer or before another byte, a NUL, a Ctrl-Z, nothing)
// is 0 and is left to the byte-by-byte loop.
std::size_t wholeLineEndLength(std::string_view afterRun, bool readsAhead) {
    if (afterRun.empty()) return 0;
    const auto first = static_cast<unsigned char>(afterRun[0]);
    if (first == lineFeed) return 1;
    if (first == carriageReturn && readsAhead && afterRun.size() > 1 &&
        static_cast<unsigned char>(afterRun[1]) == lineFeed) {
        return 2;
    }
    return 0;
}

}  // namespace

// A line ends at CR LF, at a CR alone and at an LF alone, so the files of DOS boards
// and of their Unix builds read alike; LF CR is two line ends, as CR CR is.
Text FieldReader::readField(int channel) {
    const Channel* record = channels_.find(channel);
    if (record == nullptr) throw RunError(error::badFileNameOrNumber);
    if (record->mode == ChannelMode::write) throw RunError(error::inputPastEndOfFile);
    // A name the file system resolves to a device is read like a disk: its CR may be
    // followed by an LF that belongs to the line end.
    const bool readsAhead = !record->isNamedDevice();
    channels_.takeRestOfLineEnd(channel);

    // The usual line waits whole in the buffer, its end included: it is taken at once.
    FieldBuilder field(work_);
    {
        const std::string_view waiting = channels_.bufferedBytes(channel);
        const std::size_t plain = plainRunLength(waiting);
        const std::size_t lineEnd = wholeLineEndLength(waiting.substr(plain), readsAhead);
        if (lineEnd > 0) {
            field.addRun(waiting.substr(0, plain));
            channels_.skipBytes(channel, plain + lineEnd);
            return field.take();
        }
    }

    // The plain bytes that wait in the buffer are taken as one run before each byte that
    // is read alone: a run holds no byte that the loop would judge.
    bool anyByte = false;
    for (;;) {
        const std::string_view waiting = channels_.bufferedBytes(channel);
        const std::size_t plain = plainRunLength(waiting);
        if (plain > 0) {
            field.addRun(waiting.substr(0, plain));
            channels_.skipBytes(channel, plain);
            anyByte = true;
        }
        const std::optional<unsigned char> byte = channels_.readByte(channel);
        if (!byte) {
            if (!anyByte) throw RunError(error::inputPastEndOfFile);
            break;
        }
        anyByte = true;
        const unsigned char b = *byte;
        if (b == lineFeed) break;
        if (b == carriageReturn) {
            if (readsAhead) {
                const std::optional<unsigned char> next = channels_.readByte(channel);
                if (next && *next != lineFeed) channels_.stepBack(channel);
            } else {
                // Nothing is read ahead on a device: the channel keeps the CR in mind.
                channels_.markCrEndedField(channel);
            }
            break;
        }
        field.add(b);
    }
    return field.take();
}

}  // namespace korvade
