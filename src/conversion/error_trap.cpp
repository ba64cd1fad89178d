#include "conversion/error_trap.h"

#include <array>
#include <initializer_list>
#include <new>
#include <utility>

#include "host/joined_text.h"
#include "textio/diagnostic_text.h"

namespace korvade {

namespace {

constexpr std::string_view unprintableError = "Unprintable error";
constexpr std::string_view moduleName = "KORVADE ";
constexpr std::string_view keyPrompt = "Hit any key to return to system";
constexpr std::string_view lineEnd = "\r\n";

// Each failed close gives its channel up before it raises, so the end of the run meets
// at most one failure per channel number before closeAll comes through.
constexpr int maxCloseAttempts = 256;

// "SSSS:PPPP" in upper-case hexadecimal.
std::array<char, 9> formatCodePosition(CodePosition where) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::array<char, 9> out{};
    const auto putWord = [&](std::size_t at, unsigned value) {
        // The lowest four bits go to the rightmost place and each higher group one place further
        // left, so 18 comes out as 0012. Bits above the low sixteen are dropped.
        for (std::size_t i = 0; i < 4; ++i) out[at + 3 - i] = digits[(value >> (4 * i)) & 0xF];
    };
    putWord(0, static_cast<unsigned>(where.step));
    out[4] = ':';
    putWord(5, static_cast<unsigned>(where.phase));
    return out;
}

}  // namespace

std::string_view messageText(ErrorNumber number) {
    for (const ErrorDefinition& definition : error::all) {
        if (definition.number() == number) return definition.text();
    }
    return unprintableError;
}

Text errorLine(ErrorNumber number, std::string_view fileName) {
    constexpr std::string_view head = "ERROR ";
    constexpr std::string_view middle = " occurred on file ";
    std::array<char, 3> digits{' ', ' ', ' '};
    unsigned rest = number;
    // Fills from the right and stops once nothing is left, so 57 becomes " 57", and 0 still shows
    // its one digit.
    for (std::size_t i = digits.size(); i-- > 0;) {
        digits[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
        if (rest == 0) break;
    }
    Text line;
    line.reserve(head.size() + digits.size() + middle.size() + fileName.size() + 1);
    line.append(head);
    line.append(digits.data(), digits.size());
    line.append(middle);
    line.append(fileName);
    line.push_back(' ');
    return line;
}

// An empty cause is replaced by the standard message of the number, so the line never ends at its
// colon for want of a cause.
std::string causeLine(ErrorNumber number, std::string_view fileName, std::string_view cause) {
    return host::joined({"korvade: error ", std::to_string(number), " on ", fileName, ": ",
                         cause.empty() ? messageText(number) : cause});
}

ErrorTrap::ErrorTrap(ConsoleWriter& console, FileChannels& channels, host::StandardStreams& streams,
                     const Text& currentFileName, std::span<const std::string> warnings)
    : console_(console),
      channels_(channels),
      streams_(streams),
      currentFileName_(currentFileName),
      warnings_(warnings) {}

int ErrorTrap::takeFailure(RunError&& failure, RunStep step) {
    // Read before the failure is handed on, since noteFailure may move its contents out.
    const ErrorNumber number = failure.number();
    if (armed_ && !reporting_) {
        noteFailure(std::move(failure));
        // Set before the line is written, so that another call of takeFailure goes to the fatal
        // report instead of starting a second error line.
        reporting_ = true;
        currentErrorNumber_ = number;
        reportFailure(number, step);
    } else {
        fatalReport(std::move(failure), {step, armed_ ? TrapPhase::errorLine : TrapPhase::run});
    }
    return endRun(step);
}

int ErrorTrap::endRun(RunStep step) {
    for (int attempt = 0; attempt < maxCloseAttempts; ++attempt) {
        if (!afterFatalReport_) currentErrorNumber_ = 0;
        reporting_ = true;
        try {
            channels_.closeAll();
            break;
        } catch (RunError& failure) {
            fatalReport(std::move(failure), {step, TrapPhase::closing});
        } catch (const std::bad_alloc&) {
            fatalReport(RunError(error::outOfStringSpace), {step, TrapPhase::closing});
        }
    }
    // An unattended run never waits: the prompt needs a person at both ends.
    if (currentErrorNumber_ != 0 && streams_.inputAndOutputAreConsole()) {
        streams_.writeOutput(lineEnd);
        streams_.writeOutput(keyPrompt);
        streams_.awaitKey();
        streams_.writeOutput(lineEnd);
    }
    writeDiagnostics();
    return firstFailure_;
}

void ErrorTrap::reportFailure(ErrorNumber number, RunStep step) {
    try {
        // What the console raises is caught here, so takeFailure still reaches endRun. The status
        // keeps the original number, which was noted before this call.
        console_.writeLine(errorLine(number, currentFileName_));
    } catch (RunError& failure) {
        fatalReport(std::move(failure), {step, TrapPhase::errorLine});
    } catch (const std::bad_alloc&) {
        fatalReport(RunError(error::outOfStringSpace), {step, TrapPhase::errorLine});
    }
}

// Written piece by piece straight to standard output, past the screen rules, and
// without making a text: the report must come out even when no room is left.
void ErrorTrap::fatalReport(RunError&& failure, CodePosition where) {
    const ErrorNumber number = failure.number();
    noteFailure(std::move(failure));
    const std::array<char, 9> position = formatCodePosition(where);
    streams_.writeOutput(lineEnd);
    streams_.writeOutput(messageText(number));
    streams_.writeOutput(" in ");
    streams_.writeOutput("line ");
    streams_.writeOutput("No line number in ");
    streams_.writeOutput("module ");
    streams_.writeOutput(moduleName);
    streams_.writeOutput(" at address ");
    streams_.writeOutput(std::string_view(position.data(), position.size()));
    streams_.writeOutput(lineEnd);
    // Replaces the number of an earlier error, and the flag below keeps endRun from clearing it.
    currentErrorNumber_ = number;
    afterFatalReport_ = true;
}

void ErrorTrap::noteFailure(RunError&& failure) {
    // Only the first failure counts: when a 61 is followed by a 57 during closing, status and
    // cause stay those of the 61.
    if (firstFailure_ != 0) return;
    firstFailure_ = failure.number();
    firstCause_ = std::move(failure).cause();
}

// Last of all, so that nothing the run shows afterwards (on a terminal, the clear of
// the next program) hides it, and a failure to write it changes nothing. Each line fits
// one record of the board's log.
void ErrorTrap::writeDiagnostics() {
    const std::span<const std::string> notices = channels_.hostNotices();
    if (warnings_.empty() && runWarnings_.empty() && notices.empty() && firstFailure_ == 0) return;
    try {
        const std::span<const std::string> runWarnings = runWarnings_;
        for (const std::span<const std::string> lines : {warnings_, runWarnings, notices}) {
            for (const std::string& line : lines) {
                streams_.writeDiagnostic(safeDiagnosticLine(line));
            }
        }
        if (firstFailure_ != 0) {
            streams_.writeDiagnostic(
                safeDiagnosticLine(causeLine(firstFailure_, currentFileName_, firstCause_)));
        }
    } catch (const std::bad_alloc&) {
        streams_.writeDiagnostic("korvade: no memory left to write the cause of the failure");
    }
}

}  // namespace korvade
