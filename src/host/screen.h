#pragma once

#include <cstdint>
#include <string_view>

namespace korvade::host {

struct ScreenSize {
    std::uint16_t widthCols = 80;
    std::uint16_t textRows = 24;  // the rows that take text; one more row below them never scrolls
};

// The text screen the console writer draws on, or standard output when that is
// redirected. The console writer keeps the screen model; this only shows its effects.
class Screen {
  public:
    virtual ~Screen() = default;

    // Whether standard output is the console; asked once at start.
    virtual bool outputIsConsole() = 0;
    virtual ScreenSize size() = 0;
    // Blank every cell, the bottom row included; the cursor goes to row 1, column 1.
    // This acts on the screen itself even when standard output is redirected.
    virtual void clear() = 0;
    // Show the code-page-437 glyph of a byte at a cell, both counted from 1.
    virtual void putCell(std::uint16_t row, std::uint16_t col, unsigned char byte) = 0;
    // Scroll the text rows up by one and blank the last of them.
    virtual void scrollTextArea() = 0;
    // Where the cursor is shown.
    virtual void placeCursor(std::uint16_t row, std::uint16_t col) = 0;
    // Redirected output: the bytes go to standard output unchanged.
    virtual void writeRedirected(std::string_view bytes) = 0;
    // A console line is complete: what is pending reaches the terminal or standard output.
    virtual void flush() = 0;
    // Gives the terminal back as the program found it; called on every way out.
    virtual void restore() = 0;
};

}  // namespace korvade::host
