#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "textio/file_channels.h"
#include "textio/text.h"

namespace korvade {

// How the reader takes a line that waits whole in the channel's buffer, its line end
// included: at once, as one run and one skip, or through the byte loop like every other
// line. A reader that leaves every line to the byte loop checks the other: both must end
// each line at the same place.
enum class WholeLines : std::uint8_t { takenAtOnce, byTheByteLoop };

// Whether a field has kept an LF as data, which only a file read by the DOS rule (a CR in
// its first block) gives.
enum class LineFeedsKept : std::uint8_t { none, some };

// Takes one line at a time out of a channel open for reading.
class FieldReader {
  public:
    explicit FieldReader(FileChannels& channels, WholeLines wholeLines = WholeLines::takenAtOnce)
        : channels_(channels), wholeLines_(wholeLines) {}

    // The next line of the channel, less its line end and every NUL byte. Nothing is
    // assigned on failure, so the receiving text keeps its earlier value.
    Text readField(int channel);
    // Whether the last field read ended at a line end; false when the data ended first.
    bool fieldEndedAtLineEnd() const { return endedAtLineEnd_; }
    // The bytes of the file that the last field read took, its dropped NUL bytes and any
    // LF kept as data included, its line end not.
    std::size_t fieldBytes() const { return fieldBytes_; }

    // Whether any field read so far has kept an LF.
    LineFeedsKept lineFeedsKept() const { return lineFeedsKept_; }

    // The field is gathered here and moved into string storage when the buffer is
    // full or the field complete.
    static constexpr std::size_t workBytes = 255;
    using WorkBuffer = std::array<char, workBytes>;

  private:
    FileChannels& channels_;
    WholeLines wholeLines_;
    LineFeedsKept lineFeedsKept_ = LineFeedsKept::none;
    WorkBuffer work_{};
    bool endedAtLineEnd_ = false;
    std::size_t fieldBytes_ = 0;
};

}  // namespace korvade
