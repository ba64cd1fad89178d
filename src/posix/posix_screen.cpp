#include "posix/posix_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "posix/descriptor_io.h"
#include "posix/terminal_guard.h"

namespace korvade::host {

namespace {

constexpr std::string_view escape = "\x1b[";
constexpr std::string_view clearSequence = "\x1b[0m\x1b[H\x1b[2J";
// Index (ESC D) on the last row of the scrolling region moves only the text rows.
constexpr std::string_view indexSequence = "\033D";
// Setting the scrolling region homes the cursor; the saved cursor puts it back where
// the program left it, so whatever runs next starts below the program's lines.
constexpr std::string_view resetSequence = "\0337\033[r\0338";

constexpr ScreenSize defaultSize{};

void appendNumber(std::string& out, unsigned value) {
    std::array<char, 8> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

ScreenSize terminalSize(int fd) {
    winsize window{};
    if (::ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 || window.ws_row == 0) {
        return defaultSize;
    }
    ScreenSize size;
    size.widthCols = window.ws_col;
    // The last row is the bottom row; a terminal of one row has only a text row.
    size.textRows = window.ws_row > 1 ? static_cast<std::uint16_t>(window.ws_row - 1) : 1;
    return boundedScreen(size);
}

}  // namespace

PosixScreen::PosixScreen() : PosixScreen(STDOUT_FILENO, std::nullopt) {}

PosixScreen::PosixScreen(int outputFd, TerminalStyle style)
    : PosixScreen(outputFd, std::optional<TerminalStyle>(style)) {}

PosixScreen::PosixScreen(int outputFd, std::optional<TerminalStyle> style)
    : outputFd_(outputFd),
      outputIsTerminal_(::isatty(outputFd) == 1),
      size_(outputIsTerminal_ ? terminalSize(outputFd) : defaultSize) {
    if (style) {
        style_ = *style;
    } else {
        style_.controlSequences = takesControlSequences(std::getenv("TERM"));
        // Redirected bytes go out as they are, so a redirected run needs no locale.
        style_.characters = outputIsTerminal_ ? localeCharacterSet() : CharacterSet::codePage437;
    }
    if (outputIsTerminal_) watchWindowSize();
}

PosixScreen::~PosixScreen() {
    restore();
}

ScreenSize PosixScreen::size() {
    if (!outputIsTerminal_) return size_;
    const TerminalChanges changes = takeTerminalChanges();
    if (changes.resized) {
        const ScreenSize now = terminalSize(outputFd_);
        if (now != size_) {
            size_ = now;
            // The bottom row stays out of the scrolling region at the new height too.
            if (prepared_) setScrollingRegion();
        }
    }
    // Whatever ran meanwhile may have moved the cursor: the next cell is placed.
    if (changes.resumed) terminalRow_ = 0;
    return size_;
}

// Only a screen that is drawn is cleared. Redirected, not one byte of the clearing may
// reach standard output, and the controlling terminal is left alone: on a board it is
// the caller's line. A terminal that takes no control sequences is not cleared either.
void PosixScreen::clear() {
    if (!drawsCells()) return;
    prepareTerminal();
    pending_.append(clearSequence);
    terminalRow_ = 1;
    terminalCol_ = 1;
}

void PosixScreen::putCell(std::uint16_t row, std::uint16_t col, unsigned char byte) {
    moveTo(row, col);
    pending_.append(shownGlyph(byte, style_.characters));
    // After the last column the terminal's own wrap is pending; the next cell is placed.
    if (col < size_.widthCols) {
        terminalCol_ = static_cast<std::uint16_t>(col + 1);
    } else {
        terminalRow_ = 0;
    }
}

void PosixScreen::scrollTextArea() {
    prepareTerminal();
    moveTo(size_.textRows, 1);
    pending_.append(indexSequence);
}

void PosixScreen::placeCursor(std::uint16_t row, std::uint16_t col) {
    moveTo(row, col);
}

void PosixScreen::writePlain(std::string_view bytes) {
    if (!outputIsTerminal_) {
        pending_.append(bytes);
        return;
    }
    for (const char byte : bytes) {
        pending_.append(shownGlyph(static_cast<unsigned char>(byte), style_.characters));
    }
}

void PosixScreen::endPlainLine() {
    pending_.append("\r\n");
}

void PosixScreen::flush() {
    writeDroppingFailures(outputFd_, pending_);
    pending_.clear();
}

void PosixScreen::restore() {
    flush();
    if (prepared_) {
        prepared_ = false;
        releaseGuards(outputFd_);
    }
}

void PosixScreen::prepareTerminal() {
    if (prepared_) {
        return;
    }
    guardSequence(outputFd_, GuardedSequence::reset, resetSequence);
    prepared_ = true;
    setScrollingRegion();
}

// The bottom row stays out of the scrolling region, so it never scrolls. Setting the
// region homes the cursor.
void PosixScreen::setScrollingRegion() {
    std::string region(escape);
    region.append("1;");
    appendNumber(region, size_.textRows);
    region.push_back('r');
    pending_.append(region);
    terminalRow_ = 0;
    // After a stop the region is set again where the cursor then stands.
    guardSequence(outputFd_, GuardedSequence::resume, "\0337" + region + "\0338");
}

void PosixScreen::moveTo(std::uint16_t row, std::uint16_t col) {
    if (row == terminalRow_ && col == terminalCol_) {
        return;
    }
    pending_.append(escape);
    appendNumber(pending_, row);
    pending_.push_back(';');
    appendNumber(pending_, col);
    pending_.push_back('H');
    terminalRow_ = row;
    terminalCol_ = col;
}

}  // namespace korvade::host
