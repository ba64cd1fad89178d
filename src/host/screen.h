#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace korvade::host {

struct ScreenSize {
    std::uint16_t widthCols = 80;
    std::uint16_t textRows = 24;  // the rows that take text; one more row below them never scrolls

    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The largest screen the program lays text out on. A wider or taller window (a remote
// caller's terminal can claim 65535 x 65535) is used as a screen of this size in its
// top-left corner, so that the screen's memory never grows with the window.
inline constexpr ScreenSize largestScreen{512, 255};

// A size within the largest screen, with at least one column and one text row.
constexpr ScreenSize boundedScreen(ScreenSize size) {
    size.widthCols = std::clamp<std::uint16_t>(size.widthCols, 1, largestScreen.widthCols);
    size.textRows = std::clamp<std::uint16_t>(size.textRows, 1, largestScreen.textRows);
    return size;
}

// The text screen the console writer draws on, or plain lines on standard output when
// that is redirected or is a terminal that takes no control sequences. The console
// writer keeps the screen model; this only shows its effects.
class Screen {
  public:
    virtual ~Screen() = default;

    // Whether the console writer places cells on a screen (standard output is a
    // terminal that takes control sequences); otherwise it writes plain lines. Asked
    // once at start.
    virtual bool drawsCells() = 0;
    // Asked before every console text: a window can change its size during the run.
    virtual ScreenSize size() = 0;
    // Blank every cell, the bottom row included; the cursor goes to row 1, column 1.
    // With plain lines there is no screen to clear, and nothing is written anywhere.
    virtual void clear() = 0;
    // Show the code-page-437 glyph of a byte at a cell, both counted from 1.
    virtual void putCell(std::uint16_t row, std::uint16_t col, unsigned char byte) = 0;
    // Scroll the text rows up by one and blank the last of them.
    virtual void scrollTextArea() = 0;
    // Where the cursor is shown.
    virtual void placeCursor(std::uint16_t row, std::uint16_t col) = 0;
    // Plain lines: the bytes of a text, unchanged when standard output is redirected,
    // as glyphs that are never controls on a terminal.
    virtual void writePlain(std::string_view bytes) = 0;
    // Plain lines: a line end, CR LF.
    virtual void endPlainLine() = 0;
    // A console line is complete: what is pending reaches the terminal or standard output.
    virtual void flush() = 0;
    // Gives the terminal back as the program found it; called on every way out.
    virtual void restore() = 0;
};

}  // namespace korvade::host
