#pragma once

#include <string_view>

#include "host/standard_streams.h"

namespace korvade::host {

// Standard input and output of the process, fd 0 and fd 1.
class PosixStandardStreams : public StandardStreams {
  public:
    void writeOutput(std::string_view bytes) override;
    OutputOutcome writeWholeOutput(std::string_view bytes) override;
    bool inputAndOutputAreConsole() override;
    void awaitKey() override;
};

}  // namespace korvade::host
