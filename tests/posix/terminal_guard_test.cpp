#include "posix/terminal_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/child_process.h"

namespace korvade::host {
namespace {

using korvade::testing::runInChild;

// A pseudo-terminal whose slave side stands for the user's terminal.
class TerminalGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_NE(master_, -1);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_NE(slave_, -1);
        termios modes{};
        ASSERT_EQ(::tcgetattr(slave_, &modes), 0);
        ASSERT_NE(modes.c_lflag & ECHO, 0U);
        ASSERT_NE(modes.c_lflag & ICANON, 0U);
    }
    void TearDown() override {
        releaseAllGuards();
        ::close(slave_);
        ::close(master_);
    }

    tcflag_t localModes() const {
        termios modes{};
        ::tcgetattr(slave_, &modes);
        return modes.c_lflag;
    }
    void clearLocalModes(tcflag_t bits) const {
        termios modes{};
        ::tcgetattr(slave_, &modes);
        modes.c_lflag &= ~bits;
        ::tcsetattr(slave_, TCSANOW, &modes);
    }
    // What the terminal has shown so far.
    std::string shown() const {
        std::string bytes;
        char block[64];
        pollfd ready{master_, POLLIN, 0};
        while (::poll(&ready, 1, 100) == 1) {
            const ssize_t got = ::read(master_, block, sizeof block);
            if (got <= 0) break;
            bytes.append(block, got);
        }
        return bytes;
    }

    int master_ = -1;
    int slave_ = -1;
};

TEST_F(TerminalGuardTest, ReleasePutsTheFirstSavedModesBack) {
    const tcflag_t original = localModes();
    guardTerminalModes(slave_);
    clearLocalModes(ECHO);
    guardTerminalModes(slave_);  // would save modes the program set itself
    clearLocalModes(ICANON);
    releaseGuards(slave_);
    EXPECT_EQ(localModes(), original);

    clearLocalModes(ECHO);
    releaseAllGuards();  // forgotten already: nothing more is put back
    EXPECT_EQ(localModes() & ECHO, 0U);
}

TEST_F(TerminalGuardTest, ResetSequenceIsWrittenOnceAndReplaced) {
    guardSequence(slave_, GuardedSequence::reset, "first");
    guardSequence(slave_, GuardedSequence::reset, "\x1b[r");
    releaseAllGuards();
    releaseAllGuards();
    EXPECT_EQ(shown(), "\x1b[r");
}

// Releasing one guard leaves the others in place, each put back once at the end.
TEST_F(TerminalGuardTest, ReleasingOneGuardKeepsTheOthers) {
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    guardSequence(pipeEnds[1], GuardedSequence::reset, "before");
    guardSequence(slave_, GuardedSequence::reset, "middle");
    guardSequence(pipeEnds[0], GuardedSequence::reset, "");
    releaseGuards(slave_);
    EXPECT_EQ(shown(), "middle");
    releaseAllGuards();
    EXPECT_EQ(shown(), "");
    ::close(pipeEnds[1]);
    std::string fromPipe(16, '\0');
    fromPipe.resize(
        static_cast<std::size_t>(::read(pipeEnds[0], fromPipe.data(), fromPipe.size())));
    ::close(pipeEnds[0]);
    EXPECT_EQ(fromPipe, "before");
}

TEST_F(TerminalGuardTest, TerminatingSignalPutsEverythingBackAndStillEndsTheProcess) {
    const tcflag_t original = localModes();
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signalNumber);
        const int result = runInChild([&] {
            guardTerminalModes(slave_);
            guardSequence(slave_, GuardedSequence::reset, "reset");
            clearLocalModes(ECHO | ICANON);
            ::raise(signalNumber);
            return 0;
        });
        EXPECT_EQ(result, -signalNumber);
        EXPECT_EQ(localModes(), original);
        EXPECT_EQ(shown(), "reset");
    }
}

// Ctrl-Z: while the program is stopped the terminal is as the program found it; when
// it goes on, the program's own modes and its resume bytes are back.
TEST_F(TerminalGuardTest, AStopPutsTheTerminalBackAndGoingOnSetsItAgain) {
    const tcflag_t original = localModes();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);  // a process group that its parent can go on with
        guardTerminalModes(slave_);
        guardSequence(slave_, GuardedSequence::reset, "reset");
        guardSequence(slave_, GuardedSequence::resume, "again");
        clearLocalModes(ECHO | ICANON);
        ::raise(SIGTSTP);
        const bool modesAgain = (localModes() & (ECHO | ICANON)) == 0;
        const TerminalChanges changes = takeTerminalChanges();
        const bool forgotten = !takeTerminalChanges().resumed;
        std::_Exit(modesAgain && changes.resumed && !changes.resized && forgotten ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    EXPECT_EQ(localModes(), original);
    EXPECT_EQ(shown(), "reset");
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(shown(), "again");
}

// A terminal that only got guarded bytes (the screen's scrolling region) has no saved
// modes: nothing puts modes on it, whatever they are by then, at the release, at a
// terminating signal or across a stop.
TEST_F(TerminalGuardTest, ModesArePutBackOnlyWhereTheyWereSaved) {
    clearLocalModes(ECHO);  // as another program left them after the guard
    const tcflag_t meanwhile = localModes() & ~static_cast<tcflag_t>(ECHO);
    guardSequence(slave_, GuardedSequence::reset, "reset");
    releaseGuards(slave_);
    EXPECT_EQ(localModes(), meanwhile);
    EXPECT_EQ(shown(), "reset");

    const int hungUp = runInChild([&] {
        guardSequence(slave_, GuardedSequence::reset, "reset");
        ::raise(SIGHUP);
        return 0;
    });
    EXPECT_EQ(hungUp, -SIGHUP);
    EXPECT_EQ(localModes(), meanwhile);

    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        guardSequence(slave_, GuardedSequence::reset, "reset");
        guardSequence(slave_, GuardedSequence::resume, "again");
        ::raise(SIGTSTP);
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(localModes(), meanwhile);
    clearLocalModes(ICANON);  // the shell's, while the program is stopped
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(localModes(), meanwhile & ~static_cast<tcflag_t>(ICANON));
}

TEST_F(TerminalGuardTest, AWatchedWindowNotesItsResize) {
    EXPECT_FALSE(takeTerminalChanges().resized);
    watchWindowSize();
    ::raise(SIGWINCH);
    EXPECT_TRUE(takeTerminalChanges().resized);
    EXPECT_FALSE(takeTerminalChanges().resized);
}

TEST_F(TerminalGuardTest, NoTerminalNoModes) {
    const int null = ::open("/dev/null", O_WRONLY);
    guardTerminalModes(null);  // nothing to save
    releaseGuards(null);
    ::close(null);
    SUCCEED();
}

}  // namespace
}  // namespace korvade::host
