#pragma once

#include <array>
#include <cstddef>

#include "textio/file_channels.h"
#include "textio/text.h"

namespace korvade {

// Takes one line at a time out of a channel open for reading.
class FieldReader {
  public:
    explicit FieldReader(FileChannels& channels) : channels_(channels) {}

    // The next line of the channel, less its line end and every NUL byte. Nothing is
    // assigned on failure, so the receiving text keeps its earlier value.
    Text readField(int channel);

    // The field is gathered here and moved into string storage when the buffer is
    // full or the field complete.
    static constexpr std::size_t workBytes = 255;
    using WorkBuffer = std::array<char, workBytes>;

  private:
    FileChannels& channels_;
    WorkBuffer work_{};
};

}  // namespace korvade
