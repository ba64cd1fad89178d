#include "posix/posix_standard_streams.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "posix/descriptor_io.h"
#include "posix/system_call.h"
#include "posix/terminal_guard.h"

namespace korvade::host {

namespace {

// The pause lets keys still on their way arrive, so that they are discarded with the
// keys typed before the prompt.
constexpr long settleNanoseconds = 100'000'000;

void pause() {
    timespec remaining{0, settleNanoseconds};
    retryInterrupted([&] { return ::nanosleep(&remaining, &remaining); });
}

}  // namespace

void PosixStandardStreams::writeOutput(std::string_view bytes) {
    writeDroppingFailures(STDOUT_FILENO, bytes);
}

OutputOutcome PosixStandardStreams::writeWholeOutput(std::string_view bytes) {
    switch (writeWhole(STDOUT_FILENO, bytes)) {
        case 0:
            return OutputOutcome::written;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return OutputOutcome::full;
        default:
            return OutputOutcome::failed;
    }
}

void PosixStandardStreams::writeDiagnostic(std::string_view line) {
    writeLineDroppingFailures(STDERR_FILENO, line);
}

bool PosixStandardStreams::inputAndOutputAreConsole() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

void PosixStandardStreams::awaitKey() {
    termios saved{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // Should a signal end the wait, the terminal guard puts the modes back.
        guardTerminalModes(STDIN_FILENO);
        termios waiting = saved;
        waiting.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        waiting.c_cc[VMIN] = 1;
        waiting.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &waiting);
    }
    pause();
    if (terminal) ::tcflush(STDIN_FILENO, TCIFLUSH);
    char key = 0;
    retryInterrupted([&] { return ::read(STDIN_FILENO, &key, 1); });
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace korvade::host
