#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "textio/file_channels.h"
#include "textio/text.h"

namespace korvade {

// How a line that waits whole in the channel's buffer, its line end included, is read:
// at once, or by the byte loop like every other line. The byte loop alone is the check
// that taking the line at once ends it where the loop would.
enum class WholeLines : std::uint8_t { takenAtOnce, byTheByteLoop };

// Takes one line at a time out of a channel open for reading.
class FieldReader {
  public:
    explicit FieldReader(FileChannels& channels, WholeLines wholeLines = WholeLines::takenAtOnce)
        : channels_(channels), wholeLines_(wholeLines) {}

    // The next line of the channel, less its line end and every NUL byte. Nothing is
    // assigned on failure, so the receiving text keeps its earlier value.
    Text readField(int channel);

    // The field is gathered here and moved into string storage when the buffer is
    // full or the field complete.
    static constexpr std::size_t workBytes = 255;
    using WorkBuffer = std::array<char, workBytes>;

  private:
    FileChannels& channels_;
    WholeLines wholeLines_;
    WorkBuffer work_{};
};

}  // namespace korvade
