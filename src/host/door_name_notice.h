#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvade::host {

// Door kits search their directory for the name a create gives the door file, by exact
// case, so one that an earlier tool left as DORINFO1.DEF is rewritten by every run and
// read by no door: the run succeeds, and only this notice tells the board's log why.
// The notice for a file written as hostPath where the create names it searched; nothing
// when the two names are the same.
std::optional<std::string> nameDoorKitsMiss(std::string_view hostPath, std::string_view searched);

}  // namespace korvade::host
