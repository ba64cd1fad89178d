#include "textio/console_writer.h"

#include <algorithm>
#include <new>

#include "textio/run_error.h"

namespace korvade {

namespace {

constexpr unsigned char blank = ' ';

std::size_t cellCount(host::ScreenSize size) {
    return static_cast<std::size_t>(size.widthCols) * (size.textRows + 1u);
}

}  // namespace

bool fitsOnLine(std::size_t usedCols, std::size_t length, std::size_t widthCols) {
    return usedCols == 0 || usedCols + length <= widthCols;
}

ScreenModel::ScreenModel(host::ScreenSize size)
    : size_(host::boundedScreen(size)), cells_(cellCount(size_), blank) {}

void ScreenModel::resize(host::ScreenSize size) {
    size = host::boundedScreen(size);
    if (size == size_) return;
    std::vector<unsigned char> cells(cellCount(size), blank);
    const std::uint16_t droppedRows =
        cursor_.row > size.textRows ? static_cast<std::uint16_t>(cursor_.row - size.textRows) : 0;
    const std::size_t keptRows = std::min<std::size_t>(size_.textRows - droppedRows, size.textRows);
    const std::size_t keptCols = std::min(size_.widthCols, size.widthCols);
    const auto copyRow = [&](std::size_t from, std::size_t to) {
        const auto source = cells_.begin() + static_cast<std::ptrdiff_t>(from * size_.widthCols);
        std::copy_n(source, keptCols,
                    cells.begin() + static_cast<std::ptrdiff_t>(to * size.widthCols));
    };
    for (std::size_t row = 0; row < keptRows; ++row) copyRow(row + droppedRows, row);
    copyRow(size_.textRows, size.textRows);  // the bottom row stays the bottom row
    cells_.swap(cells);
    size_ = size;
    cursor_.row = static_cast<std::uint16_t>(cursor_.row - droppedRows);
    cursor_.col = std::min<std::uint16_t>(cursor_.col, size_.widthCols + 1);
}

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
    : screen_(screen), plainLines_(!screen.drawsCells()), display_(screen) {}

void ConsoleWriter::Display::cellWritten(CellPlace place, unsigned char byte) {
    screen_.putCell(place.row, place.col, byte);
}

void ConsoleWriter::Display::textAreaScrolled() {
    screen_.scrollTextArea();
}

ScreenModel& ConsoleWriter::model() {
    // The window is asked before every text, so that a resized one is taken at once.
    const host::ScreenSize size = screen_.size();
    try {
        if (!model_) {
            model_.emplace(size);
        } else {
            model_->resize(size);
        }
    } catch (const std::bad_alloc&) {
        throw RunError(error::outOfMemory);
    }
    return *model_;
}

void ConsoleWriter::clearScreen() {
    // The screen is told to clear whatever it shows: only one it draws is cleared. The
    // output column of plain lines is not a screen place and stays where it is.
    if (!plainLines_) model().clear();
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
    if (plainLines_) {
        writePlain(text, endLine);
    } else {
        ScreenModel& screenModel = model();
        screenModel.write(text, endLine, display_);
        // The cursor waiting beyond the edge is shown in the last column.
        const CellPlace cursor = screenModel.cursor();
        screen_.placeCursor(cursor.row, std::min(cursor.col, screenModel.size().widthCols));
    }
    // Plain lines go out a whole line at a time: one write per console line.
    if (endLine || !plainLines_) screen_.flush();
}

void ConsoleWriter::writePlain(std::string_view text, bool endLine) {
    // No wrap and no scroll here: the width only decides where the fit rule ends a line.
    const std::size_t widthCols = host::boundedScreen(screen_.size()).widthCols;
    if (!fitsOnLine(outputColumn_ - 1, text.size(), widthCols)) {
        screen_.endPlainLine();
        outputColumn_ = 1;
    }
    screen_.writePlain(text);
    outputColumn_ += text.size();
    if (endLine) {
        screen_.endPlainLine();
        outputColumn_ = 1;
    }
}

}  // namespace korvade
