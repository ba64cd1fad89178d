#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/run_data.h"
#include "textio/text.h"

namespace korvade {

// The door file of a node: DORINFO<node>.DEF.
inline constexpr std::string_view doorFileHead = "DORINFO";
inline constexpr std::string_view doorFileTail = ".DEF";

// The host name of the door file of a node that door kits name by a letter, 10 being A
// (DORINFO, one letter, .DEF, letters in either case): the name in lower case but for
// its node letter, which stays upper case (dorinfoA.def), since door kits search for that
// name by a match that tells the cases apart. Nothing for every other name, which the
// host makes in lower case. The file services take it as the names whose case is kept.
std::optional<std::string> caseKeptDoorFileName(std::string_view dosName);

// The caller line that gives the node when settings line 6 is 0 or empty.
inline constexpr std::size_t callerNodeLine = 35;

// Where the node that names the door file came from.
enum class NodeSource : std::uint8_t {
    settings,        // settings line 6
    callerForZero,   // caller line 35, as settings line 6 is 0
    callerForEmpty,  // caller line 35, as settings line 6 is empty
};

// The node choice: settings line 6 as it stands, or caller line 35 when that is exactly
// 0 or empty. A node of exactly two digits from 10 to 35 then becomes the letter that
// door kits give it, 10 being A and 35 Z, since an 8.3 name holds one byte of node; every
// other node stays as it is.
NodeSource chooseNode(Text& node, const CallerEntries& callers);

// The two lines a node can come from, as their files spell them.
struct NodeLines {
    std::string_view settingsLine;  // settings line 6
    std::string_view callerLine;    // caller line 35; empty when the file had none
};

// Whether settings line 6 names one node and caller line 35 another, once the letter rule
// has made 10 to 35 their letters and letters are folded: the mark of a settings file
// copied from another node's, whose line 4 may still name that node's caller file. Only
// where both name a node that boards number (1 to 9, A to Z, 10 to 35).
bool linesNameTwoNodes(NodeLines lines);

// Whether the node names no door file that a door opens: an empty node (DORINFO.DEF),
// or one holding a separator or a drive colon, which would take the door file out of
// its directory; and, unless the door name is a device name, whose text the name rules
// do not judge, a node that the name rules refuse in DORINFO<node>.DEF.
bool nodeNamesNoDoorFile(std::string_view node, std::string_view doorName);

// Why such a node names no door file, and where it came from, for the sysop.
// callerLines is the number of caller entries the caller file filled.
std::string nodeRuleCause(std::string_view node, NodeSource source, std::size_t callerLines);

}  // namespace korvade
