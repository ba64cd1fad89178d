/*
 * Asks answerRequest for the help text and the version text over in-memory standard streams that
 * are told beforehand how the write will turn out, then compares the exit status and the bytes
 * that arrived.
 */
#include "conversion/command_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_host.h"

namespace korvade {
namespace {

using host::OutputOutcome;

// The exit status of a help or version request follows what became of its text.
TEST(AnswerRequest, ExitStatusTellsWhetherTheTextWasWritten) {
    struct Case {
        const char* name;
        OutputOutcome outcome;
        // A failed write gives the number of its message: 61 is "Disk full" and 57 is "Device I/O
        // error".
        int status;
    };
    const Case cases[] = {
        {"written", OutputOutcome::written, 0},
        {"no room", OutputOutcome::full, 61},
        {"closed or broken", OutputOutcome::failed, 57},
    };
    for (const Case& c : cases) {
        for (const CommandRequest request : {CommandRequest::help, CommandRequest::version}) {
            SCOPED_TRACE(std::string(c.name) +
                         (request == CommandRequest::help ? ", help" : ", version"));
            testing::RecordedOutput output;
            testing::MemoryStandardStreams streams(output);
            // Must be set before answerRequest runs, since its write is what meets this outcome.
            streams.setOutputOutcome(c.outcome);
            EXPECT_EQ(answerRequest(request, streams), c.status);
            const std::string_view text =
                request == CommandRequest::help ? usageText() : versionText();
            // With a status other than 0 nothing may be recorded, not even part of the text.
            EXPECT_EQ(output.bytes, c.status == 0 ? text : "");
        }
    }
}

}  // namespace
}  // namespace korvade
