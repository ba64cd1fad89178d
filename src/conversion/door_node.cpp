#include "conversion/door_node.h"

#include "host/dos_name_rules.h"
#include "textio/device_words.h"

namespace korvade {

namespace {

constexpr std::string_view leavingBytes = "\\/:";
constexpr std::size_t nodeLine = 35;
constexpr int firstLetterNode = 10;
constexpr int lastLetterNode = 35;

bool isDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

bool leavesTheDoorDirectory(std::string_view node) {
    return node.find_first_of(leavingBytes) != std::string_view::npos;
}

// A node of one byte that DORINFO<node>.DEF cannot hold: a second dot, a pattern, or a
// byte no name may hold.
bool refusedAsNode(char byte) {
    return byte == '.' || byte == '*' || byte == '?' || host::isForbiddenInName(byte);
}

}  // namespace

NodeSource chooseNode(Text& node, const CallerEntries& callers) {
    NodeSource source = NodeSource::settings;
    if (node == "0" || node.empty()) {
        source = node.empty() ? NodeSource::callerForEmpty : NodeSource::callerForZero;
        node = callers.entry(nodeLine);
    }
    if (node.size() == 2 && isDigit(node[0]) && isDigit(node[1])) {
        const int number = (node[0] - '0') * 10 + (node[1] - '0');
        if (number >= firstLetterNode && number <= lastLetterNode) {
            node.assign(1, static_cast<char>('A' + (number - firstLetterNode)));
        }
    }
    return source;
}

bool nodeNamesNoDoorFile(std::string_view node, std::string_view doorName) {
    if (node.empty() || leavesTheDoorDirectory(node)) return true;
    if (node.size() == 1 && !refusedAsNode(node.front())) return false;
    return deviceRowOf(doorName) == nullptr;
}

std::string nodeRuleCause(std::string_view node, NodeSource source, std::size_t callerLines) {
    std::string doorName(host::doorFileHead);
    doorName.append(node).append(host::doorFileTail);
    std::string cause;
    if (node.empty()) {
        cause = "the node is empty, which makes " + doorName + ", a name no door looks for";
    } else {
        cause = "node " + std::string(node) + " makes " + doorName + ", which ";
        if (leavesTheDoorDirectory(node)) {
            cause += "leaves the door directory";
        } else if (node.size() > 1) {
            cause += "is no 8.3 name";
        } else {
            cause += "is no DOS file name";
        }
    }
    cause += ": nodes are 1 to 9, A to Z, or 10 to 35; ";
    switch (source) {
        case NodeSource::settings:
            cause += "the node is settings line 6";
            break;
        case NodeSource::callerForZero:
            cause += "settings line 6 is 0, so the node is caller line 35";
            break;
        case NodeSource::callerForEmpty:
            cause += "settings line 6 is empty, so the node is caller line 35";
            break;
    }
    if (node.empty()) {
        if (callerLines >= nodeLine) {
            cause += ", which is empty";
        } else {
            cause += ", and the caller file has only " + std::to_string(callerLines) +
                     (callerLines == 1 ? " line" : " lines");
        }
    }
    return cause;
}

}  // namespace korvade
