#include "posix/posix_standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "support/child_process.h"

namespace korvade::host {
namespace {

using korvade::testing::runInChild;
using korvade::testing::runInChildReadingOutput;

TEST(PosixStandardStreams, WritesStandardOutputAsItStands) {
    const auto [result, output] = runInChildReadingOutput([] {
        PosixStandardStreams streams;
        streams.writeOutput(std::string("Error 53\r\n\x1a\0end", 15));
        return streams.inputAndOutputAreConsole() ? 10 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, std::string("Error 53\r\n\x1a\0end", 15));
}

// A line and its LF go to standard error as they stand; standard output gets nothing,
// and a standard error that takes nothing changes nothing.
TEST(PosixStandardStreams, WritesADiagnosticLineToStandardError) {
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    const auto [result, output] = runInChildReadingOutput([&] {
        ::dup2(errors[1], STDERR_FILENO);
        PosixStandardStreams streams;
        streams.writeDiagnostic("korvade: error 53 on KORVADE.CFG: C:\\ is /srv");
        streams.writeDiagnostic("");
        return 0;
    });
    ::close(errors[1]);
    char block[256];
    const ssize_t got = ::read(errors[0], block, sizeof block);
    ::close(errors[0]);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, "");
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(block, static_cast<std::size_t>(got)),
              "korvade: error 53 on KORVADE.CFG: C:\\ is /srv\n\n");

    for (const char* broken : {"/dev/full", "closed"}) {
        SCOPED_TRACE(broken);
        const int status = runInChild([&] {
            const int full = ::open("/dev/full", O_WRONLY);
            if (std::string_view(broken) == "closed") {
                ::close(STDERR_FILENO);
            } else {
                ::dup2(full, STDERR_FILENO);
            }
            PosixStandardStreams streams;
            streams.writeDiagnostic("korvade: error 61 on DORINFO1.DEF: disk full");
            return 7;
        });
        EXPECT_EQ(status, 7);
    }
}

// The key prompt needs a person at both ends: standard input and standard output must
// both be a terminal.
TEST(PosixStandardStreams, BothEndsAreTheConsoleOnlyWhenBothAreATerminal) {
    int master = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int file = ::open("/dev/null", O_RDWR);
    struct EndsCase {
        const char* name;
        int input;
        int output;
        bool console;
    };
    const EndsCase cases[] = {
        {"both a terminal", terminal, terminal, true},
        {"output to a pipe", terminal, pipeEnds[1], false},
        {"output to a file", terminal, file, false},
        {"input from a pipe", pipeEnds[0], terminal, false},
        {"input from a file", file, terminal, false},
        {"neither", pipeEnds[0], pipeEnds[1], false},
    };
    for (const EndsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int result = runInChild([&] {
            ::dup2(c.input, STDIN_FILENO);
            ::dup2(c.output, STDOUT_FILENO);
            PosixStandardStreams streams;
            return streams.inputAndOutputAreConsole() ? 1 : 0;
        });
        EXPECT_EQ(result, c.console ? 1 : 0);
    }
    ::close(file);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(terminal);
    ::close(master);
}

// Keys typed before the prompt are discarded; one key after it ends the wait without
// being echoed, and the terminal's modes are back as they were.
TEST(PosixStandardStreams, AwaitKeyDiscardsTypedAheadKeys) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(master, -1);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_NE(slave, -1);
    ASSERT_EQ(::write(master, "typed\nahead", 11), 11);

    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(slave, STDIN_FILENO);
        termios before{};
        ::tcgetattr(STDIN_FILENO, &before);
        PosixStandardStreams streams;
        streams.awaitKey();
        termios after{};
        ::tcgetattr(STDIN_FILENO, &after);
        if (after.c_lflag != before.c_lflag) std::_Exit(10);
        // Whatever is left to read: nothing, when the typed-ahead keys were discarded.
        after.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        after.c_cc[VMIN] = 0;
        after.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &after);
        char rest[32];
        std::_Exit(::read(STDIN_FILENO, rest, sizeof rest) == 0 ? 0 : 11);
    }
    // The key comes well after the pause in which typed-ahead keys are discarded.
    ::usleep(500'000);
    ASSERT_EQ(::write(master, "k", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char block[64];
    for (ssize_t got = 0; (got = ::read(master, block, sizeof block)) > 0;)
        shown.append(block, got);
    EXPECT_EQ(shown.find('k'), std::string::npos);
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace korvade::host
