#pragma once

#include <string>

namespace korvade::host {

// The host's reason for a failed call, as a sysop reads it in a log and searches for it:
// the C-locale text of the errno value ("Permission denied", "No space left on device"),
// whatever locale the run has, so that every board's log says the same words. A value
// without a text of its own gives "error N".
std::string hostReason(int errorNumber);

}  // namespace korvade::host
