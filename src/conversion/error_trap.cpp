#include "conversion/error_trap.h"

#include <array>
#include <new>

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

ErrorTrap::ErrorTrap(ConsoleWriter& console, FileChannels& channels, host::StandardStreams& streams,
                     const Text& currentFileName)
    : console_(console),
      channels_(channels),
      streams_(streams),
      currentFileName_(currentFileName) {}

int ErrorTrap::takeFailure(ErrorNumber number, RunStep step) {
    noteFailure(number);
    if (armed_ && !reporting_) {
        reporting_ = true;
        currentErrorNumber_ = number;
        reportFailure(number, step);
    } else {
        fatalReport(number, {step, armed_ ? TrapPhase::errorLine : TrapPhase::run});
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
        } catch (const RunError& failure) {
            fatalReport(failure.number(), {step, TrapPhase::closing});
        } catch (const std::bad_alloc&) {
            fatalReport(error::outOfStringSpace, {step, TrapPhase::closing});
        }
    }
    // An unattended run never waits: the prompt needs a person at both ends.
    if (currentErrorNumber_ != 0 && streams_.inputAndOutputAreConsole()) {
        streams_.writeOutput(lineEnd);
        streams_.writeOutput(keyPrompt);
        streams_.awaitKey();
        streams_.writeOutput(lineEnd);
    }
    return firstFailure_;
}

void ErrorTrap::reportFailure(ErrorNumber number, RunStep step) {
    try {
        console_.writeLine(errorLine(number, currentFileName_));
    } catch (const RunError& failure) {
        fatalReport(failure.number(), {step, TrapPhase::errorLine});
    } catch (const std::bad_alloc&) {
        fatalReport(error::outOfStringSpace, {step, TrapPhase::errorLine});
    }
}

// Written piece by piece straight to standard output, past the screen rules, and
// without making a text: the report must come out even when no room is left.
void ErrorTrap::fatalReport(ErrorNumber number, CodePosition where) {
    noteFailure(number);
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
    currentErrorNumber_ = number;
    afterFatalReport_ = true;
}

void ErrorTrap::noteFailure(ErrorNumber number) {
    if (firstFailure_ == 0) firstFailure_ = number;
}

}  // namespace korvade
