#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/screen.h"
#include "posix/terminal_text.h"

namespace korvade::host {

// The text screen on a terminal, drawn with ANSI/VT100 control sequences; plain lines
// on a terminal that takes none; or standard output as it stands when that is not a
// terminal. Redirected, it touches no terminal at all: the controlling terminal is
// often the caller's line, which the program's screen was never meant for.
class PosixScreen final : public Screen {
  public:
    // Standard output. TERM and, only when standard output is a terminal, the locale say
    // how to drive it.
    PosixScreen();
    // The output descriptor and the terminal's style are given so that tests can put a
    // pipe or a pseudo-terminal in their place.
    PosixScreen(int outputFd, TerminalStyle style);
    ~PosixScreen() override;
    PosixScreen(const PosixScreen&) = delete;
    PosixScreen& operator=(const PosixScreen&) = delete;

    bool drawsCells() override { return outputIsTerminal_ && style_.controlSequences; }
    ScreenSize size() override;
    void clear() override;
    void putCell(std::uint16_t row, std::uint16_t col, unsigned char byte) override;
    void scrollTextArea() override;
    void placeCursor(std::uint16_t row, std::uint16_t col) override;
    void writePlain(std::string_view bytes) override;
    void endPlainLine() override;
    void flush() override;
    void restore() override;

  private:
    PosixScreen(int outputFd, std::optional<TerminalStyle> style);
    void prepareTerminal();
    void setScrollingRegion();
    void moveTo(std::uint16_t row, std::uint16_t col);

    int outputFd_ = 1;
    bool outputIsTerminal_ = false;
    TerminalStyle style_;
    ScreenSize size_;
    // Whether the scrolling region is set and its reset guarded.
    bool prepared_ = false;
    // Where the terminal's cursor stands after the pending bytes; row 0 when unknown.
    std::uint16_t terminalRow_ = 0;
    std::uint16_t terminalCol_ = 0;
    std::string pending_;
};

}  // namespace korvade::host
