#include "conversion/door_node.h"

#include <array>
#include <optional>

#include "host/dos_name_rules.h"
#include "host/joined_text.h"
#include "textio/device_words.h"

namespace korvade {

namespace {

constexpr std::string_view leavingBytes = "\\/:";
constexpr int firstLetterNode = 10;
constexpr int lastLetterNode = 35;

bool isDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

bool leavesTheDoorDirectory(std::string_view node) {
    return node.find_first_of(leavingBytes) != std::string_view::npos;
}

// The nodes of one byte that name no door file: a separator or a colon, which leave the
// door directory, and what DORINFO<node>.DEF cannot hold: a second dot, a pattern, a
// byte no name may hold. Every run judges its node, so this is a table look-up.
constexpr std::array<bool, 256> refusedAsNode = [] {
    std::array<bool, 256> refused{};
    for (std::size_t byte = 0; byte < refused.size(); ++byte) {
        refused[byte] = host::isForbiddenInName(static_cast<char>(byte));
    }
    for (const char byte : std::string_view("\\/:.*?")) {
        refused[static_cast<unsigned char>(byte)] = true;
    }
    return refused;
}();

std::string_view whyNoDoorOpens(std::string_view node) {
    if (node.empty()) return ", a name no door looks for";
    if (leavesTheDoorDirectory(node)) return ", which leaves the door directory";
    return node.size() > 1 ? ", which is no 8.3 name" : ", which is no DOS file name";
}

bool isLetterNodeDoorFile(std::string_view name) {
    // The letter is asked first: most nodes are digits.
    return name.size() == doorFileHead.size() + 1 + doorFileTail.size() &&
           host::isAsciiLetter(name[doorFileHead.size()]) &&
           host::equalFoldingLetters(name.substr(0, doorFileHead.size()), doorFileHead) &&
           host::equalFoldingLetters(name.substr(doorFileHead.size() + 1), doorFileTail);
}

std::string_view whereTheNodeCameFrom(NodeSource source) {
    switch (source) {
        case NodeSource::callerForZero:
            return "settings line 6 is 0, so the node is caller line 35";
        case NodeSource::callerForEmpty:
            return "settings line 6 is empty, so the node is caller line 35";
        case NodeSource::settings:
            break;
    }
    return "the node is settings line 6";
}

// The one byte that door kits name a node by: 10 to 35 as their letters A to Z, every
// other node as it stands; nothing for a node of two or more bytes that is none of these.
std::optional<char> nodeByte(std::string_view node) {
    if (node.size() == 1) return node.front();
    if (node.size() == 2 && isDigit(node[0]) && isDigit(node[1])) {
        const int number = (node[0] - '0') * 10 + (node[1] - '0');
        if (number >= firstLetterNode && number <= lastLetterNode) {
            return static_cast<char>('A' + (number - firstLetterNode));
        }
    }
    return std::nullopt;
}

// A node that boards number: 1 to 9, or a letter (10 to 35 once the letter rule made it one).
std::optional<char> boardNode(std::string_view node) {
    const std::optional<char> byte = nodeByte(node);
    if (!byte || !(host::isAsciiLetter(*byte) || (*byte >= '1' && *byte <= '9'))) {
        return std::nullopt;
    }
    return host::upperCaseAscii(*byte);
}

}  // namespace

NodeSource chooseNode(Text& node, const CallerEntries& callers) {
    NodeSource source = NodeSource::settings;
    if (node.empty() || node == "0") {
        source = node.empty() ? NodeSource::callerForEmpty : NodeSource::callerForZero;
        node = callers.entry(callerNodeLine);
    }
    if (node.size() == 2) {
        if (const std::optional<char> letter = nodeByte(node)) node.assign(1, *letter);
    }
    return source;
}

bool linesNameTwoNodes(NodeLines lines) {
    const std::optional<char> settingsNode = boardNode(lines.settingsLine);
    const std::optional<char> callerNode = boardNode(lines.callerLine);
    return settingsNode && callerNode && *settingsNode != *callerNode;
}

bool nodeNamesNoDoorFile(std::string_view node, std::string_view doorName) {
    if (node.size() == 1) {
        if (!refusedAsNode[static_cast<unsigned char>(node.front())]) return false;
        if (leavesTheDoorDirectory(node)) return true;
    } else if (node.empty() || leavesTheDoorDirectory(node)) {
        return true;
    }
    // A device takes the text after its colon as its own, which no name rule judges.
    return deviceRowOf(doorName) == nullptr;
}

std::string nodeRuleCause(std::string_view node, NodeSource source, std::size_t callerLines) {
    // An empty node is always caller line 35, empty or missing.
    std::string emptyLine;
    if (node.empty()) {
        emptyLine =
            callerLines >= callerNodeLine
                ? ", which is empty"
                : host::joined({", and the caller file has only ", std::to_string(callerLines),
                                callerLines == 1 ? " line" : " lines"});
    }
    return host::joined({node.empty() ? "the node is empty, which makes " : "node ", node,
                         node.empty() ? "" : " makes ", doorFileHead, node, doorFileTail,
                         whyNoDoorOpens(node), ": nodes are 1 to 9, A to Z, or 10 to 35; ",
                         whereTheNodeCameFrom(source), emptyLine});
}

std::optional<std::string> caseKeptDoorFileName(std::string_view dosName) {
    if (!isLetterNodeDoorFile(dosName)) return std::nullopt;
    std::string name(dosName);
    for (char& byte : name) byte = host::lowerCaseAscii(byte);
    name[doorFileHead.size()] = host::upperCaseAscii(dosName[doorFileHead.size()]);
    return name;
}

}  // namespace korvade
