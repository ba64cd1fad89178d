#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/run_sequence.h"
#include "host/standard_streams.h"
#include "textio/console_writer.h"
#include "textio/file_channels.h"
#include "textio/run_error.h"
#include "textio/text.h"

namespace korvade {

// The message table, made of the error definitions: the text of an error number,
// "Unprintable error" for one without a text of its own.
std::string_view messageText(ErrorNumber number);

// What the trap was doing when a failure could not be trapped: the second half of the
// fatal report's code position.
enum class TrapPhase : std::uint8_t {
    run = 0,        // the trap was not armed yet
    errorLine = 1,  // a failure was already being reported
    closing = 2,    // the run was ending and its channels were being closed
};

// The fatal report's code position, "SSSS:PPPP": the run step and the trap phase, in
// upper-case hexadecimal.
struct CodePosition {
    RunStep step = RunStep::start;
    TrapPhase phase = TrapPhase::run;
};

// The one place where failures end. The run catches every RunError once and hands it
// here; the trap reports it and ends the run. Every end of the run goes through
// endRun, which gives the exit status instead of leaving the program, so that the
// caller can put the terminal back first.
//
// The console is the caller's screen as much as the sysop's, so what the sysop needs
// to mend a failure goes to standard error instead, at the very end of the run: the
// warnings, and after a failure one line with the cause of the first failure.
class ErrorTrap {
  public:
    // currentFileName is read at the moment of a report; the trap never changes it.
    // warnings are written at the end of the run, each as one line.
    ErrorTrap(ConsoleWriter& console, FileChannels& channels, host::StandardStreams& streams,
              const Text& currentFileName, std::span<const std::string> warnings = {});

    // From now on a failure ends the run through the error line.
    void armErrorTrap() { armed_ = true; }

    // A warning that the run met, one whole line for standard error: written at the end
    // of the run after the host's warnings, in the order met, on success too.
    void warn(std::string line) { runWarnings_.push_back(std::move(line)); }

    // A failure raised in the given step: the error line when it can be trapped, the
    // fatal report otherwise; then the end of the run. Gives the exit status.
    int takeFailure(RunError&& failure, RunStep step);

    // Closes every open channel; after a fatal report and with both standard streams on
    // the console, asks for a key; then writes to standard error the host's warnings,
    // the run's, what the file services noticed and, after a failure, the cause line.
    // Gives the exit status: 0 for a run without a failure, otherwise the number of its
    // first failure.
    int endRun(RunStep step);

  private:
    void reportFailure(ErrorNumber number, RunStep step);
    void fatalReport(RunError&& failure, CodePosition where);
    void noteFailure(RunError&& failure);
    void writeDiagnostics();

    ConsoleWriter& console_;
    FileChannels& channels_;
    host::StandardStreams& streams_;
    const Text& currentFileName_;
    std::span<const std::string> warnings_;
    std::vector<std::string> runWarnings_;
    bool armed_ = false;
    bool reporting_ = false;
    bool afterFatalReport_ = false;
    ErrorNumber currentErrorNumber_ = 0;
    // The exit status: the first failure's number survives the report and the end, and
    // so does its cause, for the cause line.
    ErrorNumber firstFailure_ = 0;
    std::string firstCause_;
};

// The error line for a failure: "ERROR ", the number right-aligned in three places,
// " occurred on file ", the file name unchanged and one blank.
Text errorLine(ErrorNumber number, std::string_view fileName);

// The cause line for standard error, before it is made safe: "korvade: error ", the
// number without padding, " on ", the file name, ": " and the cause; a failure without
// a cause of its own gives its message text as the cause.
std::string causeLine(ErrorNumber number, std::string_view fileName, std::string_view cause);

}  // namespace korvade
