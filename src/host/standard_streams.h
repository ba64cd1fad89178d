#pragma once

#include <cstdint>
#include <string_view>

namespace korvade::host {

// How a text that must reach standard output whole went.
enum class OutputOutcome : std::uint8_t {
    written,
    full,    // no room left: a full device or disk, a quota, a file-size limit
    failed,  // any other failure: the output closed, its reader gone, an I/O error
};

// Standard input and output as the fatal report and its key prompt use them directly,
// past the console writer; standard error, which the sysop's log takes and the caller
// never sees, for the warnings and the cause of a failure.
class StandardStreams {
  public:
    virtual ~StandardStreams() = default;

    // Bytes to standard output as they stand; a failure to write is not reported.
    virtual void writeOutput(std::string_view bytes) = 0;
    // Bytes to standard output as they stand, all of them, or why they did not all get
    // there.
    virtual OutputOutcome writeWholeOutput(std::string_view bytes) = 0;
    // One line for the sysop to standard error: the bytes as they stand, then one LF. A
    // failure to write is not reported and changes nothing of the run.
    virtual void writeDiagnostic(std::string_view line) = 0;
    // Whether standard input and standard output are both the console (a terminal).
    virtual bool inputAndOutputAreConsole() = 0;
    // A short pause, every key already typed discarded, then one key awaited without
    // echo; the terminal's modes are restored before this returns.
    virtual void awaitKey() = 0;
};

}  // namespace korvade::host
