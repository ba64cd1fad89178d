#include "textio/console_writer.h"

#include <algorithm>

namespace korvade {

namespace {

constexpr unsigned char blank = ' ';
constexpr std::string_view redirectedLineEnd = "\r\n";

// A screen without a column or a text row cannot hold the cursor.
host::ScreenSize usableSize(host::ScreenSize size) {
    size.widthCols = std::max<std::uint16_t>(size.widthCols, 1);
    size.textRows = std::max<std::uint16_t>(size.textRows, 1);
    return size;
}

}  // namespace

bool fitsOnLine(std::size_t usedCols, std::size_t length, std::size_t widthCols) {
    return usedCols == 0 || usedCols + length <= widthCols;
}

ScreenModel::ScreenModel(host::ScreenSize size)
    : size_(usableSize(size)),
      cells_(static_cast<std::size_t>(size_.widthCols) * (size_.textRows + 1u), blank) {}

void ScreenModel::clear() {
    std::fill(cells_.begin(), cells_.end(), blank);
    cursor_ = CellPlace{};
}

void ScreenModel::write(std::string_view text, bool endLine, ScreenEffects& effects) {
    if (!fitsOnLine(cursor_.col - 1u, text.size(), size_.widthCols)) {
        lineEnd(effects);
    }
    for (const char character : text) {
        // The cursor waits beyond the edge until a byte needs the place.
        if (cursor_.col > size_.widthCols) {
            lineEnd(effects);
        }
        const auto byte = static_cast<unsigned char>(character);
        cells_[offset(cursor_)] = byte;
        effects.cellWritten(cursor_, byte);
        ++cursor_.col;
    }
    if (endLine) {
        lineEnd(effects);
    }
}

void ScreenModel::lineEnd(ScreenEffects& effects) {
    cursor_.col = 1;
    if (cursor_.row < size_.textRows) {
        ++cursor_.row;
        return;
    }
    // Only the text rows move; the bottom row below them stays as it is.
    const auto rowBytes = static_cast<std::ptrdiff_t>(size_.widthCols);
    const auto textEnd = cells_.begin() + rowBytes * size_.textRows;
    std::copy(cells_.begin() + rowBytes, textEnd, cells_.begin());
    std::fill(textEnd - rowBytes, textEnd, blank);
    effects.textAreaScrolled();
}

unsigned char ScreenModel::cell(CellPlace place) const {
    return cells_[offset(place)];
}

std::string_view ScreenModel::row(std::uint16_t row) const {
    const auto* start = cells_.data() + offset(CellPlace{row, 1});
    return {reinterpret_cast<const char*>(start), size_.widthCols};
}

std::size_t ScreenModel::offset(CellPlace place) const {
    return (place.row - 1u) * static_cast<std::size_t>(size_.widthCols) + (place.col - 1u);
}

ConsoleWriter::ConsoleWriter(host::Screen& screen)
    : screen_(screen),
      redirected_(!screen.outputIsConsole()),
      model_(screen.size()),
      display_(screen) {}

void ConsoleWriter::Display::cellWritten(CellPlace place, unsigned char byte) {
    screen_.putCell(place.row, place.col, byte);
}

void ConsoleWriter::Display::textAreaScrolled() {
    screen_.scrollTextArea();
}

void ConsoleWriter::clearScreen() {
    // Clearing acts on the screen even while standard output goes elsewhere; the output
    // column of redirected output is not a screen place and stays where it is.
    model_.clear();
    screen_.clear();
    screen_.flush();
}

void ConsoleWriter::write(std::string_view text) {
    writeText(text, false);
}

void ConsoleWriter::writeLine(std::string_view text) {
    writeText(text, true);
}

void ConsoleWriter::writeText(std::string_view text, bool endLine) {
    if (redirected_) {
        writeRedirected(text, endLine);
    } else {
        model_.write(text, endLine, display_);
        // The cursor waiting beyond the edge is shown in the last column.
        const CellPlace cursor = model_.cursor();
        screen_.placeCursor(cursor.row, std::min(cursor.col, model_.size().widthCols));
    }
    screen_.flush();
}

void ConsoleWriter::writeRedirected(std::string_view text, bool endLine) {
    // No wrap and no scroll here: the width only decides where the fit rule ends a line.
    if (!fitsOnLine(outputColumn_ - 1, text.size(), model_.size().widthCols)) {
        screen_.writeRedirected(redirectedLineEnd);
        outputColumn_ = 1;
    }
    screen_.writeRedirected(text);
    outputColumn_ += text.size();
    if (endLine) {
        screen_.writeRedirected(redirectedLineEnd);
        outputColumn_ = 1;
    }
}

}  // namespace korvade
