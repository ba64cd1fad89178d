#pragma once

#include <string_view>

#include "host/standard_streams.h"

namespace korvade::host {

// Standard input, output and error of the process, fd 0, 1 and 2.
class PosixStandardStreams : public StandardStreams {
  public:
    void writeOutput(std::string_view bytes) override;
    OutputOutcome writeWholeOutput(std::string_view bytes) override;
    void writeDiagnostic(std::string_view line) override;
    bool inputAndOutputAreConsole() override;
    void awaitKey() override;
};

}  // namespace korvade::host
