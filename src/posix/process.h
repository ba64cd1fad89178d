#pragma once

#include <cstdint>

namespace korvade::host {

// What becomes of a standard descriptor that the program was started with closed.
enum class ClosedStandardDescriptors : std::uint8_t {
    filled,      // /dev/null takes it, so that no file the program opens gets its number
    leftClosed,  // for a program that opens no file: a write to it fails as it would
};

// Sets up the process for a run: a closed output or a file-size limit must come back
// as a failed call, not as a signal that kills the program.
void prepareProcess(ClosedStandardDescriptors closed = ClosedStandardDescriptors::filled);

}  // namespace korvade::host
