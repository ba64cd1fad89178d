#include "textio/console_writer.h"

namespace korvade {

// Plain writer: bytes to standard output, CR LF line ends. The screen model replaces it.
ConsoleWriter::ConsoleWriter(host::Screen& screen) : screen_(screen) {}

void ConsoleWriter::clearScreen() { screen_.clear(); }

void ConsoleWriter::write(std::string_view text) {
    screen_.writeRedirected(text);
    screen_.flush();
}

void ConsoleWriter::writeLine(std::string_view text) {
    screen_.writeRedirected(text);
    screen_.writeRedirected("\r\n");
    screen_.flush();
}

}  // namespace korvade
