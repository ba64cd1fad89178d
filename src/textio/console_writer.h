#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/screen.h"

namespace korvade {

// A place on the screen, both counted from 1. A column of width + 1 means the cursor
// waits beyond the right edge after a byte was written in the last column.
struct CellPlace {
    std::uint16_t row = 1;
    std::uint16_t col = 1;

    friend bool operator==(const CellPlace&, const CellPlace&) = default;
};

// The fit rule: whether a text of a given length is written where the line stands, or
// only after a line end. A text that starts at column 1 never gets one first.
bool fitsOnLine(std::size_t usedCols, std::size_t length, std::size_t widthCols);

// What the screen model did, so that the display can follow it.
class ScreenEffects {
  public:
    virtual void cellWritten(CellPlace place, unsigned char byte) = 0;
    virtual void textAreaScrolled() = 0;

  protected:
    ~ScreenEffects() = default;
};

// The text screen as cells and a cursor: the text rows, one bottom row below them
// that takes no text and never scrolls, the fit rule, the wrap at the width and the
// scroll on the last text row. Its size is bounded by host::largestScreen, so its
// memory is too.
class ScreenModel {
  public:
    explicit ScreenModel(host::ScreenSize size);

    // A window that changed its size: the cells that still fit stay where they are.
    // When the cursor's row is no longer a text row, the rows move up until it is the
    // last one, as a terminal keeps its cursor in view.
    void resize(host::ScreenSize size);

    // Every cell blank, the bottom row included; the cursor at the top-left corner.
    void clear();
    // One text by the fit rule and the wrap, optionally followed by a line end.
    void write(std::string_view text, bool endLine, ScreenEffects& effects);
    // Column 1 of the next row; on the last text row the text rows scroll instead.
    void lineEnd(ScreenEffects& effects);

    CellPlace cursor() const { return cursor_; }
    unsigned char cell(CellPlace place) const;
    // The bytes of one row, from column 1 to the width.
    std::string_view row(std::uint16_t row) const;
    host::ScreenSize size() const { return size_; }

  private:
    std::size_t offset(CellPlace place) const;

    host::ScreenSize size_;
    CellPlace cursor_;
    // All rows, the bottom row last, each widthCols bytes.
    std::vector<unsigned char> cells_;
};

// Puts the program's lines on the text screen by the screen model, or as plain lines
// ended by CR LF on redirected standard output or a terminal without control sequences.
class ConsoleWriter {
  public:
    // Asks once whether the screen draws cells. Takes no memory: the screen model is
    // made at the first clear or text, inside the run's error trap, and a screen model
    // that cannot be had is error 7.
    explicit ConsoleWriter(host::Screen& screen);

    void clearScreen();
    // Writes a text and stays on the line.
    void write(std::string_view text);
    // Writes a text and ends the line.
    void writeLine(std::string_view text);

  private:
    // Passes the model's effects on to the screen.
    class Display final : public ScreenEffects {
      public:
        explicit Display(host::Screen& screen) : screen_(screen) {}
        void cellWritten(CellPlace place, unsigned char byte) override;
        void textAreaScrolled() override;

      private:
        host::Screen& screen_;
    };

    void writeText(std::string_view text, bool endLine);
    void writePlain(std::string_view text, bool endLine);
    // The screen model at the window's present size.
    ScreenModel& model();

    host::Screen& screen_;
    bool plainLines_ = false;
    // Stands in for the cursor column while plain lines are written.
    std::size_t outputColumn_ = 1;
    std::optional<ScreenModel> model_;
    Display display_;
};

}  // namespace korvade
