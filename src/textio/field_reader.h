#pragma once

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

private:
    FileChannels& channels_;
};

}  // namespace korvade
