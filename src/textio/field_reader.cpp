#include "textio/field_reader.h"

#include <array>
#include <cstddef>
#include <new>

#include "textio/run_error.h"

namespace korvade {
namespace {

constexpr unsigned char carriageReturn = 0x0D;
constexpr unsigned char lineFeed = 0x0A;
constexpr unsigned char nul = 0x00;
constexpr std::size_t workBytes = 255;
// A field holds at most one byte less than the longest text.
constexpr std::size_t maxFieldBytes = maxTextBytes - 1;

// Gathers a field in a fixed buffer and moves it into the growing text 255 bytes at a time.
class FieldBuilder {
  public:
    void add(unsigned char byte) {
        if (field_.size() + used_ >= maxFieldBytes) throw RunError(error::illegalFunctionCall);
        if (used_ == workBytes) moveWork();
        work_[used_++] = static_cast<char>(byte);
    }

    Text take() {
        moveWork();
        return std::move(field_);
    }

  private:
    void moveWork() {
        try {
            field_.append(work_.data(), used_);
        } catch (const std::bad_alloc&) {
            throw RunError(error::outOfStringSpace);
        }
        used_ = 0;
    }

    std::array<char, workBytes> work_{};
    std::size_t used_ = 0;
    Text field_;
};

}  // namespace

Text FieldReader::readField(int channel) {
    const Channel* record = channels_.find(channel);
    if (record == nullptr) throw RunError(error::badFileNameOrNumber);
    if (record->mode == ChannelMode::write) throw RunError(error::inputPastEndOfFile);
    // A name the file system resolves to a device still counts as disk: its CR may be
    // followed by an LF that belongs to the line end.
    const bool diskChannel = record->isDisk();

    std::optional<unsigned char> byte = channels_.readByte(channel);
    if (!byte) throw RunError(error::inputPastEndOfFile);

    FieldBuilder field;
    bool afterLineFeed = false;
    for (; byte; byte = channels_.readByte(channel)) {
        const unsigned char b = *byte;
        if (b == nul) {
            afterLineFeed = false;
            continue;
        }
        if (b == carriageReturn && !afterLineFeed) {
            if (diskChannel) {
                const std::optional<unsigned char> next = channels_.readByte(channel);
                if (next && *next != lineFeed) channels_.stepBack(channel);
            }
            break;
        }
        // A CR directly after an LF is data; an LF alone ends nothing.
        afterLineFeed = b == lineFeed;
        field.add(b);
    }
    return field.take();
}

}  // namespace korvade
