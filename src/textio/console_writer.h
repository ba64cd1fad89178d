#pragma once

#include <cstdint>
#include <string_view>

#include "host/screen.h"

namespace korvade {

// Puts the program's lines on the text screen by the screen rules (fit rule, wrap at
// the width, scrolling of the text rows), or on redirected standard output as plain
// lines ended by CR LF.
class ConsoleWriter {
public:
    // Tests once whether standard output is the console.
    explicit ConsoleWriter(host::Screen& screen);

    void clearScreen();
    // Writes a text and stays on the line.
    void write(std::string_view text);
    // Writes a text and ends the line.
    void writeLine(std::string_view text);

private:
    host::Screen& screen_;
};

}  // namespace korvade
