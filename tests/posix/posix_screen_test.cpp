#include "posix/posix_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <string>

#include "posix/terminal_guard.h"
#include "support/child_process.h"

namespace korvade::host {
namespace {

// Reads what arrived on a descriptor until nothing more comes for a moment.
std::string drain(int fd) {
    std::string bytes;
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
        std::array<char, 4096> chunk{};
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got <= 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

// A pseudo-terminal of a given size whose far end the test reads, raw, so that the
// bytes arrive exactly as the screen wrote them.
class PseudoTerminal {
  public:
    PseudoTerminal(unsigned short cols, unsigned short rows) {
        winsize window{};
        window.ws_col = cols;
        window.ws_row = rows;
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master_, &slave_, nullptr, &raw, &window) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
        }
    }
    ~PseudoTerminal() {
        ::close(master_);
        ::close(slave_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int terminal() const { return slave_; }
    std::string received() const { return drain(master_); }
    // The window changes its size, as the user's terminal tells the system.
    void resize(unsigned short cols, unsigned short rows) const {
        winsize window{};
        window.ws_col = cols;
        window.ws_row = rows;
        ::ioctl(master_, TIOCSWINSZ, &window);
    }

  private:
    int master_ = -1;
    int slave_ = -1;
};

constexpr TerminalStyle fullTerminal{true, CharacterSet::utf8};

constexpr std::string_view clearBytes = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view resetBytes = "\0337\033[r\0338";

TEST(PosixScreenOnATerminal, TakesItsSizeFromTheTerminal) {
    struct SizeCase {
        const char* name;
        unsigned short cols;
        unsigned short rows;
        ScreenSize expected;
    };
    const SizeCase cases[] = {
        {"standard", 80, 25, {80, 24}},
        {"wide and tall", 132, 50, {132, 49}},
        {"size unknown", 0, 0, {80, 24}},
        {"no width", 0, 25, {80, 24}},
        {"no height", 132, 0, {80, 24}},
        {"one row", 80, 1, {80, 1}},
        {"larger than the largest screen", 65535, 65535, {512, 255}},
        {"wider only", 2000, 25, {512, 24}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty(c.cols, c.rows);
        PosixScreen screen(pty.terminal(), fullTerminal);
        EXPECT_TRUE(screen.drawsCells());
        EXPECT_EQ(screen.size().widthCols, c.expected.widthCols);
        EXPECT_EQ(screen.size().textRows, c.expected.textRows);
    }
}

TEST(PosixScreenOnATerminal, ClearsWithinAScrollingRegionOverTheTextRows) {
    PseudoTerminal pty(80, 25);
    PosixScreen screen(pty.terminal(), fullTerminal);
    screen.clear();
    screen.putCell(1, 1, 'A');
    screen.putCell(1, 2, 0xC9);
    screen.putCell(1, 3, 0x1B);
    screen.flush();
    EXPECT_EQ(pty.received(), "\x1b[1;24r" + std::string(clearBytes) + "A╔←");
}

TEST(PosixScreenOnATerminal, TheCodePage437SetSendsTheBytesThemselves) {
    PseudoTerminal pty(80, 25);
    PosixScreen screen(pty.terminal(), {true, CharacterSet::codePage437});
    screen.clear();
    screen.putCell(1, 1, 'A');
    screen.putCell(1, 2, 0xC9);
    screen.putCell(1, 3, 0x1B);
    screen.putCell(1, 4, 0x07);
    screen.flush();
    EXPECT_EQ(pty.received(), "\x1b[1;24r" + std::string(clearBytes) + "A\xC9??");
}

// TERM=dumb: not one control sequence, only plain lines, and no byte of a text a
// control either.
TEST(PosixScreenOnATerminal, ATerminalWithoutControlsGetsPlainLines) {
    struct PlainCase {
        const char* name;
        CharacterSet characters;
        std::string shown;
    };
    const PlainCase cases[] = {
        {"UTF-8", CharacterSet::utf8, "reading ╔←[2J•\r\n"},
        {"code page 437", CharacterSet::codePage437, "reading \xC9?[2J?\r\n"},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty(80, 25);
        {
            PosixScreen screen(pty.terminal(), {false, c.characters});
            EXPECT_FALSE(screen.drawsCells());
            EXPECT_EQ(screen.size().widthCols, 80);
            screen.clear();
            screen.writePlain("reading \xC9\x1b[2J\x07");
            screen.endPlainLine();
            screen.flush();
            screen.restore();
        }
        EXPECT_EQ(pty.received(), c.shown);
    }
}

TEST(PosixScreenOnATerminal, AResizedWindowIsTakenBeforeTheNextText) {
    PseudoTerminal pty(80, 25);
    PosixScreen screen(pty.terminal(), fullTerminal);
    screen.clear();
    screen.putCell(5, 1, 'a');
    screen.flush();
    pty.received();

    pty.resize(100, 30);
    EXPECT_EQ(screen.size(), (ScreenSize{80, 24})) << "no signal, no change yet";
    ::raise(SIGWINCH);
    EXPECT_EQ(screen.size(), (ScreenSize{100, 29}));
    // The scrolling region follows the window; setting it homes the cursor, so the next
    // cell is placed.
    screen.putCell(5, 2, 'b');
    screen.flush();
    EXPECT_EQ(pty.received(), "\x1b[1;29r\x1b[5;2Hb");
    // At the end the terminal gets its whole screen back, once.
    screen.restore();
    EXPECT_EQ(pty.received(), resetBytes);

    pty.resize(65535, 65535);
    ::raise(SIGWINCH);
    EXPECT_EQ(screen.size(), (ScreenSize{512, 255}));
}

// Ctrl-Z: the shell gets the terminal without a scrolling region, and the run goes on
// in its own region with its cells placed, wherever the shell left the cursor.
TEST(PosixScreenOnATerminal, AStopGivesTheTerminalBackAndGoingOnSetsItAgain) {
    PseudoTerminal pty(80, 25);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);  // a process group that its parent can go on with
        PosixScreen screen(pty.terminal(), fullTerminal);
        screen.clear();
        screen.putCell(1, 1, 'a');
        screen.flush();
        ::raise(SIGTSTP);
        screen.size();  // asked before every text
        screen.putCell(1, 2, 'b');
        screen.flush();
        screen.restore();
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(pty.received(),
              "\x1b[1;24r" + std::string(clearBytes) + "a" + std::string(resetBytes));
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pty.received(), "\0337\x1b[1;24r\0338\x1b[1;2Hb" + std::string(resetBytes));
}

TEST(PosixScreenOnATerminal, PlacesTheCursorOnlyWhereTheNextCellIsNotNext) {
    PseudoTerminal pty(80, 25);
    PosixScreen screen(pty.terminal(), fullTerminal);
    screen.clear();
    screen.flush();
    pty.received();

    screen.putCell(3, 79, 'y');
    screen.putCell(3, 80, 'z');
    // After the last column the terminal's own wrap must not decide the next place.
    screen.putCell(4, 1, 'a');
    screen.placeCursor(4, 2);
    screen.placeCursor(10, 5);
    screen.flush();
    EXPECT_EQ(pty.received(), "\x1b[3;79Hyz\x1b[4;1Ha\x1b[10;5H");
}

TEST(PosixScreenOnATerminal, ScrollsWithAnIndexOnTheLastTextRow) {
    PseudoTerminal pty(80, 25);
    PosixScreen screen(pty.terminal(), fullTerminal);
    screen.clear();
    screen.flush();
    pty.received();

    screen.putCell(24, 80, 'q');
    screen.scrollTextArea();
    screen.putCell(24, 1, 'r');
    screen.flush();
    EXPECT_EQ(pty.received(), "\033[24;80Hq\033[24;1H\033Dr");
}

TEST(PosixScreenOnATerminal, RestoreResetsTheScrollingRegionOnce) {
    PseudoTerminal pty(80, 25);
    {
        PosixScreen screen(pty.terminal(), fullTerminal);
        screen.clear();
        screen.putCell(1, 1, 'x');
        screen.restore();
        EXPECT_EQ(pty.received(),
                  "\x1b[1;24r" + std::string(clearBytes) + "x" + std::string(resetBytes));
    }
    EXPECT_EQ(pty.received(), "");
}

TEST(PosixScreenOnATerminal, AnUnusedScreenChangesNothing) {
    PseudoTerminal pty(80, 25);
    { PosixScreen screen(pty.terminal(), fullTerminal); }
    EXPECT_EQ(pty.received(), "");
}

class PosixScreenRedirected : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(pipe_.data()), 0);
        ASSERT_EQ(::fcntl(pipe_[0], F_SETFL, O_NONBLOCK), 0);
    }
    void TearDown() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    std::array<int, 2> pipe_{-1, -1};
};

TEST_F(PosixScreenRedirected, WritesTheBytesUnchanged) {
    for (const TerminalStyle style : {fullTerminal, TerminalStyle{false, CharacterSet::utf8}}) {
        SCOPED_TRACE(style.controlSequences ? "TERM takes controls" : "TERM takes none");
        PosixScreen screen(pipe_[1], style);
        EXPECT_FALSE(screen.drawsCells());
        EXPECT_EQ(screen.size().widthCols, 80);
        screen.writePlain("reading \xC9\x1b[2J");
        screen.endPlainLine();
        EXPECT_EQ(drain(pipe_[0]), "") << "nothing before the flush";
        screen.flush();
        screen.restore();
        EXPECT_EQ(drain(pipe_[0]), "reading \xC9\x1b[2J\r\n");
    }
}

// On a board the controlling terminal is the caller's line: with standard output
// redirected the clear goes nowhere, neither to the output nor to that terminal, and
// a terminal stopped with Ctrl-S holds nothing up.
TEST_F(PosixScreenRedirected, ClearTouchesNeitherTheOutputNorTheControllingTerminal) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "terminal stopped" : "terminal running");
        int master = -1;
        int slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        if (stopped) {
            termios modes{};
            ::tcgetattr(slave, &modes);
            modes.c_iflag |= IXON;
            ::tcsetattr(slave, TCSANOW, &modes);
            ASSERT_EQ(::write(master, "\x13", 1), 1);  // Ctrl-S
            ::usleep(100000);                          // taken by the line discipline
        }
        const int result = korvade::testing::runInChild([&] {
            ::alarm(10);  // fails the test instead of hanging it
            // The pseudo-terminal becomes the child's controlling terminal, as the
            // caller's line is a door's.
            if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) return 2;
            PosixScreen screen(pipe_[1], fullTerminal);
            screen.clear();
            screen.writePlain("line");
            screen.flush();
            screen.restore();
            return 0;
        });
        EXPECT_EQ(result, 0);
        if (stopped) {
            ASSERT_EQ(::write(master, "\x11", 1), 1);  // Ctrl-Q
        }
        EXPECT_EQ(drain(master), "");
        EXPECT_EQ(drain(pipe_[0]), "line");
        ::close(slave);
        ::close(master);
    }
}

TEST_F(PosixScreenRedirected, AClosedOutputDoesNotStopTheProgram) {
    ::close(pipe_[0]);
    pipe_[0] = ::open("/dev/null", O_RDONLY);
    ::signal(SIGPIPE, SIG_IGN);
    PosixScreen screen(pipe_[1], fullTerminal);
    screen.writePlain("lost\r\n");
    screen.flush();
    SUCCEED();
}

}  // namespace
}  // namespace korvade::host
