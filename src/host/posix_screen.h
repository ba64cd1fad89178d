#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/screen.h"

namespace korvade::host {

// The UTF-8 bytes of the code-page-437 glyph of a byte. Bytes below 32 and 127 have
// glyphs of their own, so no byte of a text ever reaches a terminal as a control.
std::string_view cp437Glyph(unsigned char byte);

// The text screen on a terminal, drawn with ANSI/VT100 control sequences, or standard
// output as it stands when that is not a terminal.
class PosixScreen final : public Screen {
  public:
    // The output descriptor and the controlling terminal are given so that tests can
    // put a pipe or a pseudo-terminal in their place.
    explicit PosixScreen(int outputFd = 1, const char* controllingTerminal = "/dev/tty");
    ~PosixScreen() override;
    PosixScreen(const PosixScreen&) = delete;
    PosixScreen& operator=(const PosixScreen&) = delete;

    bool outputIsConsole() override { return outputIsTerminal_; }
    ScreenSize size() override { return size_; }
    void clear() override;
    void putCell(std::uint16_t row, std::uint16_t col, unsigned char byte) override;
    void scrollTextArea() override;
    void placeCursor(std::uint16_t row, std::uint16_t col) override;
    void writeRedirected(std::string_view bytes) override;
    void flush() override;
    void restore() override;

  private:
    void prepareTerminal();
    void moveTo(std::uint16_t row, std::uint16_t col);

    int outputFd_ = 1;
    const char* controllingTerminal_ = nullptr;
    bool outputIsTerminal_ = false;
    ScreenSize size_;
    // Whether the scrolling region is set and its reset guarded.
    bool prepared_ = false;
    // Where the terminal's cursor stands after the pending bytes; row 0 when unknown.
    std::uint16_t terminalRow_ = 0;
    std::uint16_t terminalCol_ = 0;
    std::string pending_;
};

}  // namespace korvade::host
