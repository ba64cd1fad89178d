/*
 * Sorts a command tail into a conversion, a check, a help or a version request, and answers the
 * last two. commandRequest classifies the tail; for a check, checkedTail then cuts the same tail
 * behind the same word, and for help or version answerRequest writes the fixed text and turns the
 * write's outcome into an exit status.
 */
#include "conversion/command_requests.h"

#include <algorithm>
#include <array>

#include "textio/run_error.h"

namespace korvade {

namespace {

struct OptionWord {
    std::string_view word;
    CommandRequest request = CommandRequest::conversion;
};

// "/?" is the help switch of DOS programs.
constexpr std::array optionWords{
    OptionWord{"--help", CommandRequest::help},
    OptionWord{"-h", CommandRequest::help},
    OptionWord{"/?", CommandRequest::help},
    OptionWord{"--version", CommandRequest::version},
};

// A check names its settings file as a run does, after one blank.
constexpr std::string_view checkWord = "--check";

// At most 24 lines, so that it fits a 25-row terminal with the prompt below it; the
// manual page holds the detail.
constexpr std::string_view usage =
    "Usage: korvade [SETTINGS-FILE]          convert, as a board does before a door\n"
    "       korvade --check [SETTINGS-FILE]  check a node's setup, writing nothing\n"
    "       korvade --help | -h | /? | --version\n"
    "Writes the RBBS door file (\"drop file\") DORINFO<node>.DEF from the WILDCAT\n"
    "caller file CALLINFO.BBS. SETTINGS-FILE is a DOS name (KORVADE.CFG in the\n"
    "current directory when none is given) of a file of six lines:\n"
    "  1  the board's name\n"
    "  2  the sysop's first name\n"
    "  3  the sysop's last name\n"
    "  4  the directory of CALLINFO.BBS, ending in \\ (empty: the current one)\n"
    "  5  the directory for the door file, ending in \\ (empty: the current one)\n"
    "  6  the node: 1 to 9, A to Z or 10 to 35; 0 or empty: caller line 35\n"
    "--check predicts the door file's open, not a full disk, a quota, a file-size\n"
    "limit, a lease or a lock taken later; it exits with 1 where it could not look.\n"
    "\n"
    "Environment: KORVADE_DRIVE_A to KORVADE_DRIVE_Z, the host directory that is\n"
    "the root of that DOS drive (without them C: is /); TERM=dumb: plain lines;\n"
    "a UTF-8 LC_ALL, LC_CTYPE or LANG: the box in UTF-8.\n"
    "\n"
    "Exit status: 0 when the door file was written, otherwise the number of the\n"
    "ERROR line; the cause of a failure is written to standard error.\n"
    "\n"
    "Full reference: man korvade\n";

// Adjacent literals are joined at compile time, so KORVADE_VERSION must expand to a string
// literal.
constexpr std::string_view version = "korvade " KORVADE_VERSION "\n";

}  // namespace

CommandRequest commandRequest(std::string_view commandTail) {
    // The whole tail must match, case included: "-H" or "--help" with a blank after it falls
    // through to a conversion.
    for (const OptionWord& option : optionWords) {
        if (commandTail == option.word) return option.request;
    }
    // The size test comes first because a bare "--check" has no byte 7 to read. "--check A.CFG"
    // has a blank there and is a check; "--checks" has an 's' and is a conversion.
    if (commandTail.starts_with(checkWord) &&
        (commandTail.size() == checkWord.size() || commandTail[checkWord.size()] == ' ')) {
        return CommandRequest::check;
    }
    return CommandRequest::conversion;
}

std::string_view checkedTail(std::string_view commandTail) {
    // The word itself is not verified, so call this only for a check request. "--check A.CFG"
    // gives " A.CFG", blank included; the min keeps substr from throwing on a tail under 7 bytes.
    return commandTail.substr(std::min(checkWord.size(), commandTail.size()));
}

std::string_view usageText() {
    return usage;
}

std::string_view versionText() {
    return version;
}

int answerRequest(CommandRequest request, host::StandardStreams& streams) {
    // Every request but version selects the usage text, conversion and check included.
    const std::string_view text = request == CommandRequest::version ? version : usage;
    switch (streams.writeWholeOutput(text)) {
        case host::OutputOutcome::written:
            return 0;
        case host::OutputOutcome::full:
            return error::diskFull;
        case host::OutputOutcome::failed:
            break;
    }
    return error::deviceIoError;
}

}  // namespace korvade
