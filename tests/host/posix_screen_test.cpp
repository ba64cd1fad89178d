/*
 * Checks the exact bytes a PosixScreen sends by giving it real descriptors and reading their other
 * end. A pseudo-terminal covers output to a console; a pipe covers redirected output, with a
 * temporary file in the place of the controlling terminal. The usual path is to write through the
 * screen, flush or restore, then drain the far end. Draining consumes what it returns, so a second
 * read shows only what was sent since the first. The glyph mapping is tested apart from these, as
 * a plain function of a byte.
 */
#include "host/posix_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>

namespace korvade::host {
namespace {

struct GlyphCase {
    unsigned char byte;
    const char* glyph;
};

TEST(Cp437Glyph, ShowsEveryByteAsItsCodePage437Glyph) {
    const GlyphCase cases[] = {
        {0xC9, "╔"}, {0xCD, "═"},      {0xBB, "╗"}, {0xBA, "║"}, {0xC8, "╚"}, {0xBC, "╝"},
        {0x1B, "←"}, {0x01, "☺"},      {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x08, "◘"},
        {0x0A, "◙"}, {0x0D, "♪"},      {0x7F, "⌂"}, {0x00, " "}, {0x20, " "}, {'A', "A"},
        {'~', "~"},  {0x80, "Ç"},      {0x9B, "¢"}, {0xB0, "░"}, {0xDB, "█"}, {0xE1, "ß"},
        {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const GlyphCase& c : cases) {
        // The cast makes a failure print the byte as a number instead of a raw character.
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(cp437Glyph(c.byte), c.glyph);
    }
}

TEST(Cp437Glyph, NoByteReachesTheTerminalAsAControl) {
    // The set keeps views, not copies, so it relies on each glyph's bytes staying valid after the
    // call that returned them.
    std::set<std::string_view> seen;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::string_view glyph = cp437Glyph(static_cast<unsigned char>(byte));
        ASSERT_FALSE(glyph.empty());
        for (const char part : glyph) {
            // Where char is signed, a UTF-8 byte such as 0xE2 would read as -30 and fail the range
            // check below.
            const auto value = static_cast<unsigned char>(part);
            EXPECT_GE(value, 0x20);
            EXPECT_NE(value, 0x7F);
            // C1 controls (U+0080 to U+009F) would start with 0xC2 0x80..0x9F.
        }
        // U+0085, encoded 0xC2 0x85, would fail here, while the no-break space expected for 0xFF,
        // 0xC2 0xA0, passes.
        EXPECT_FALSE(glyph.size() == 2 && static_cast<unsigned char>(glyph[0]) == 0xC2 &&
                     static_cast<unsigned char>(glyph[1]) < 0xA0);
        // Only byte 0 shares its glyph, the blank, with byte 32.
        if (byte != 0) {
            EXPECT_TRUE(seen.insert(glyph).second) << "glyph shown for two bytes";
        }
    }
}

// Reads what arrived on a descriptor until nothing more comes for a moment.
std::string drain(int fd) {
    std::string bytes;
    pollfd ready{fd, POLLIN, 0};
    // The write end may still be open, so end of file cannot mark the end; 100 ms of silence does.
    // The wait starts anew after each chunk, and an empty result costs one full wait.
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
        // Raw mode switches off output processing, which could otherwise turn a line feed into
        // carriage return and line feed before the test reads it.
        termios raw{};
        ::cfmakeraw(&raw);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // is recorded and the test runs on with both descriptors at -1.
        if (::openpty(&master_, &slave_, nullptr, &raw, &window) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
        }
    }
    ~PseudoTerminal() {
        ::close(master_);
        ::close(slave_);
    }
    // The destructor closes both descriptors, so a copy would close them a second time.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int terminal() const { return slave_; }
    std::string received() const { return drain(master_); }

  private:
    int master_ = -1;
    int slave_ = -1;
};

constexpr std::string_view clearBytes = "\x1b[0m\x1b[H\x1b[2J";
// Setting the scrolling region moves the cursor home, hence the save (ESC 7) and restore (ESC 8)
// around it. An octal escape takes at most three digits, so "\0337" is ESC followed by the
// character 7.
constexpr std::string_view resetBytes = "\0337\033[r\0338";

TEST(PosixScreenOnATerminal, TakesItsSizeFromTheTerminal) {
    struct SizeCase {
        const char* name;
        unsigned short cols;
        unsigned short rows;
        ScreenSize expected;
    };
    // The text area is one row shorter than the terminal: 25 rows give 24, and 50 give 49. A
    // reported size of 0 by 0 falls back to 80 by 24.
    const SizeCase cases[] = {
        {"standard", 80, 25, {80, 24}},
        {"wide and tall", 132, 50, {132, 49}},
        {"size unknown", 0, 0, {80, 24}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty(c.cols, c.rows);
        PosixScreen screen(pty.terminal(), nullptr);
        EXPECT_TRUE(screen.outputIsConsole());
        EXPECT_EQ(screen.size().widthCols, c.expected.widthCols);
        EXPECT_EQ(screen.size().textRows, c.expected.textRows);
    }
}

TEST(PosixScreenOnATerminal, ClearsWithinAScrollingRegionOverTheTextRows) {
    PseudoTerminal pty(80, 25);
    PosixScreen screen(pty.terminal(), nullptr);
    screen.clear();
    screen.putCell(1, 1, 'A');
    screen.putCell(1, 2, 0xC9);
    screen.putCell(1, 3, 0x1B);
    screen.flush();
    // Clearing leaves the cursor at 1,1 and the three cells follow one another, so no cursor
    // sequence appears between them. The cell 0x1B arrives as an arrow, not as an escape.
    EXPECT_EQ(pty.received(), "\x1b[1;24r" + std::string(clearBytes) + "A╔←");
}

TEST(PosixScreenOnATerminal, PlacesTheCursorOnlyWhereTheNextCellIsNotNext) {
    PseudoTerminal pty(80, 25);
    PosixScreen screen(pty.terminal(), nullptr);
    screen.clear();
    screen.flush();
    // Discards the bytes of the clearing, so that the comparison below sees only the cells.
    pty.received();

    screen.putCell(3, 79, 'y');
    screen.putCell(3, 80, 'z');
    // After the last column the terminal's own wrap must not decide the next place.
    screen.putCell(4, 1, 'a');
    // Writing 'a' at 4,1 already left the cursor here, so this call must add no bytes; the move to
    // 10,5 must.
    screen.placeCursor(4, 2);
    screen.placeCursor(10, 5);
    screen.flush();
    EXPECT_EQ(pty.received(), "\x1b[3;79Hyz\x1b[4;1Ha\x1b[10;5H");
}

TEST(PosixScreenOnATerminal, ScrollsWithAnIndexOnTheLastTextRow) {
    PseudoTerminal pty(80, 25);
    PosixScreen screen(pty.terminal(), nullptr);
    screen.clear();
    screen.flush();
    pty.received();

    screen.putCell(24, 80, 'q');
    // ESC D scrolls only when the cursor stands on the region's bottom row, here 24, so the move
    // to 24;1 has to precede it. The cursor then stays at column 1, and 'r' needs no placement.
    screen.scrollTextArea();
    screen.putCell(24, 1, 'r');
    screen.flush();
    EXPECT_EQ(pty.received(), "\033[24;80Hq\033[24;1H\033Dr");
}

TEST(PosixScreenOnATerminal, RestoreResetsTheScrollingRegionOnce) {
    PseudoTerminal pty(80, 25);
    {
        PosixScreen screen(pty.terminal(), nullptr);
        screen.clear();
        screen.putCell(1, 1, 'x');
        // No flush comes before this, so restore must itself send the pending cell, and send it
        // ahead of the reset.
        screen.restore();
        EXPECT_EQ(pty.received(),
                  "\x1b[1;24r" + std::string(clearBytes) + "x" + std::string(resetBytes));
    }
    // The screen has been destroyed by now; its destructor must not repeat the reset that restore
    // already sent.
    EXPECT_EQ(pty.received(), "");
}

TEST(PosixScreenOnATerminal, AnUnusedScreenChangesNothing) {
    PseudoTerminal pty(80, 25);
    { PosixScreen screen(pty.terminal(), nullptr); }
    EXPECT_EQ(pty.received(), "");
}

class PosixScreenRedirected : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(pipe_.data()), 0);
        ASSERT_EQ(::fcntl(pipe_[0], F_SETFL, O_NONBLOCK), 0);
        // mkstemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/korvade-screen-XXXXXX";
        const int fd = ::mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        terminalPath_ = pattern;
    }
    void TearDown() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        ::unlink(terminalPath_.c_str());
    }

    std::string terminalBytes() const {
        std::string bytes;
        // Opening anew starts at the first byte, so this returns the whole file on each call,
        // unlike drain.
        const int fd = ::open(terminalPath_.c_str(), O_RDONLY);
        std::array<char, 256> chunk{};
        for (ssize_t got = 0; (got = ::read(fd, chunk.data(), chunk.size())) > 0;) {
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
        }
        ::close(fd);
        return bytes;
    }

    std::array<int, 2> pipe_{-1, -1};
    std::string terminalPath_;
};

TEST_F(PosixScreenRedirected, WritesTheBytesUnchanged) {
    PosixScreen screen(pipe_[1], terminalPath_.c_str());
    EXPECT_FALSE(screen.outputIsConsole());
    EXPECT_EQ(screen.size().widthCols, 80);
    // Redirected bytes bypass the glyph mapping: 0xC9 stays one byte and the escape sequence
    // passes as it is.
    screen.writeRedirected("reading \xC9\x1b[2J");
    screen.writeRedirected("\r\n");
    EXPECT_EQ(drain(pipe_[0]), "") << "nothing before the flush";
    screen.flush();
    screen.restore();
    EXPECT_EQ(drain(pipe_[0]), "reading \xC9\x1b[2J\r\n");
}

TEST_F(PosixScreenRedirected, ClearsTheControllingTerminalAndNotTheOutput) {
    PosixScreen screen(pipe_[1], terminalPath_.c_str());
    screen.clear();
    screen.flush();
    screen.restore();
    EXPECT_EQ(drain(pipe_[0]), "");
    // Equality also shows that neither a scrolling region nor its reset was sent to the
    // controlling terminal.
    EXPECT_EQ(terminalBytes(), clearBytes);
}

TEST_F(PosixScreenRedirected, WithoutAControllingTerminalNothingIsCleared) {
    // The parent directory does not exist, so opening this path fails even if the open were
    // allowed to create a file.
    const std::string missing = terminalPath_ + "-missing/tty";
    PosixScreen screen(pipe_[1], missing.c_str());
    screen.clear();
    screen.flush();
    EXPECT_EQ(drain(pipe_[0]), "");
}

TEST_F(PosixScreenRedirected, AClosedOutputDoesNotStopTheProgram) {
    ::close(pipe_[0]);
    // With the reader gone, a write to the pipe fails with EPIPE. The slot gets a fresh descriptor
    // so that TearDown closes one it owns. SIGPIPE has to be ignored before the flush, since its
    // default action ends the process.
    pipe_[0] = ::open("/dev/null", O_RDONLY);
    ::signal(SIGPIPE, SIG_IGN);
    PosixScreen screen(pipe_[1], nullptr);
    screen.writeRedirected("lost\r\n");
    screen.flush();
    // Getting this far is the result being tested.
    SUCCEED();
}

}  // namespace
}  // namespace korvade::host
