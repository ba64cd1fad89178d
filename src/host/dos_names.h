#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/dos_name_rules.h"

namespace korvade::host {

// The name that a DOS program would type for a host directory entry: letters
// upper-cased, at most eight bytes before the dot (a dot is put in before a ninth byte
// when the name has none yet), at most three after it, further bytes dropped. Nothing
// when no DOS name can reach the entry: a leading dot, a second dot (an inserted one
// counts), or a byte that a DOS name may not hold.
std::optional<std::string> shortDosName(std::string_view hostName);

// Whether the entry's 8.3 name, as shortDosName makes it, equals dosName with letters
// folded; it makes no copy of the entry, which the lookup asks of every entry listed.
bool shortensTo(std::string_view hostName, std::string_view dosName);

// Which entries of a directory answer to one component of a path.
enum class Role : std::uint8_t {
    directory,         // a directory on the way: its bytes, letters folded, or its 8.3 name
    lastShortNameToo,  // its bytes or letters folded; failing those, its 8.3 name
    lastByName,        // its bytes or letters folded
    lastCutName,       // a name the 8.3 rule cut: its bytes, letters folded or its 8.3 name alike
};

// How a host entry answers to a component: by its name (its bytes or letters folded, for
// a directory or a name that the 8.3 rule cut its 8.3 name too), by its 8.3 name alone,
// or not at all. A cut name was typed long: the entry of the cut form and the long entry
// of the same 8.3 form are both what it may mean, so neither beats the other. "." and ".." never
// answer. Whether an entry that answers as a directory is one is the host's to tell.
enum class Answer : std::uint8_t { none, byName, byShortName };
Answer answerOf(std::string_view hostName, std::string_view component, Role role);

}  // namespace korvade::host
