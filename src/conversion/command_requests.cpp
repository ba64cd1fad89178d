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

// Short enough for a 25-row terminal.
constexpr std::string_view usage =
    "Usage: korvade [SETTINGS-FILE]\n"
    "Converts the WILDCAT caller file CALLINFO.BBS into the RBBS door file\n"
    "DORINFO<node>.DEF, as a board runs it just before a door starts.\n"
    "\n"
    "SETTINGS-FILE   the six-line settings file, a DOS name (the whole command\n"
    "                line, upper-cased); KORVADE.CFG in the current directory\n"
    "                when none is given\n"
    "-h, --help, /?  show this text and exit (only as the whole command line)\n"
    "--version       show the version and exit (only as the whole command line)\n"
    "\n"
    "Environment:\n"
    "  KORVADE_DRIVE_A to KORVADE_DRIVE_Z\n"
    "                the host directory that is the root of that DOS drive\n"
    "  TERM          unset, empty or dumb: plain lines, no control sequences\n"
    "  LC_ALL, LC_CTYPE, LANG\n"
    "                a UTF-8 character set shows the code page 437 glyphs in\n"
    "                UTF-8; any other gets the code page 437 bytes\n"
    "\n"
    "Exit status: 0 when the door file was written, otherwise the error number\n"
    "of the run's first failure (1 to 255), as its ERROR line shows.\n"
    "\n"
    "Full reference: man korvade\n";

constexpr std::string_view version = "korvade " KORVADE_VERSION "\n";

}  // namespace

CommandRequest commandRequest(std::string_view commandTail) {
    for (const OptionWord& option : optionWords) {
        if (commandTail == option.word) return option.request;
    }
    if (commandTail.starts_with(checkWord) &&
        (commandTail.size() == checkWord.size() || commandTail[checkWord.size()] == ' ')) {
        return CommandRequest::check;
    }
    return CommandRequest::conversion;
}

std::string_view checkedTail(std::string_view commandTail) {
    return commandTail.substr(std::min(checkWord.size(), commandTail.size()));
}

std::string_view usageText() {
    return usage;
}

std::string_view versionText() {
    return version;
}

int answerRequest(CommandRequest request, host::StandardStreams& streams) {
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
