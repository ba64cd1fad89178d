#pragma once

namespace korvade::host {

// Sets up the process for a run: a closed output or a file-size limit must come back
// as a failed call, not as a signal that kills the program.
void prepareProcess();

}  // namespace korvade::host
