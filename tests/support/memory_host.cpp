#include "support/memory_host.h"

#include <algorithm>
#include <new>

namespace korvade::testing {

MemoryScreen::MemoryScreen(RecordedOutput& output, bool outputIsConsole)
    : output_(output),
      outputIsConsole_(outputIsConsole),
      cells_(allRows, std::string(widthCols, ' ')) {}

std::string MemoryScreen::row(std::uint16_t row) const {
    return cells_.at(row - 1);
}

bool MemoryScreen::drawsCells() {
    return outputIsConsole_;
}

host::ScreenSize MemoryScreen::size() {
    return host::ScreenSize{widthCols, allRows - 1};
}

void MemoryScreen::clear() {
    for (std::string& line : cells_) std::fill(line.begin(), line.end(), ' ');
    cursorRow_ = 1;
    cursorCol_ = 1;
    ++clearCount_;
    events_.emplace_back("clear");
}

void MemoryScreen::putCell(std::uint16_t row, std::uint16_t col, unsigned char byte) {
    cells_.at(row - 1).at(col - 1) = static_cast<char>(byte);
}

void MemoryScreen::scrollTextArea() {
    // The bottom row never scrolls.
    std::rotate(cells_.begin(), cells_.begin() + 1, cells_.begin() + (allRows - 1));
    cells_.at(allRows - 2).assign(widthCols, ' ');
    events_.emplace_back("scroll");
}

void MemoryScreen::placeCursor(std::uint16_t row, std::uint16_t col) {
    cursorRow_ = row;
    cursorCol_ = col;
}

void MemoryScreen::writePlain(std::string_view bytes) {
    if (!outOfMemoryOn_.empty() && bytes.find(outOfMemoryOn_) != std::string_view::npos) {
        throw std::bad_alloc();
    }
    redirected_.append(bytes);
    output_.bytes.append(bytes);
    events_.push_back("write " + std::string(bytes));
}

void MemoryScreen::endPlainLine() {
    writePlain("\r\n");
}

void MemoryScreen::flush() {
    events_.emplace_back("flush");
}

void MemoryScreen::restore() {
    events_.emplace_back("restore");
}

MemoryStandardStreams::MemoryStandardStreams(RecordedOutput& output, bool bothConsole)
    : output_(output), bothConsole_(bothConsole) {}

void MemoryStandardStreams::writeOutput(std::string_view bytes) {
    written_.append(bytes);
    output_.bytes.append(bytes);
}

bool MemoryStandardStreams::inputAndOutputAreConsole() {
    return bothConsole_;
}

void MemoryStandardStreams::awaitKey() {
    ++awaitKeyCount_;
}

host::DosReply MemoryDevicePorts::open(host::NamedPort, std::string_view) {
    ++openCount_;
    if (!available_) return host::DosReply::failure(host::dos::fileNotFound);
    return host::DosReply::success(nextHandle_++);
}

host::DosReply MemoryDevicePorts::read(host::Handle, std::span<char>) {
    return host::DosReply::success(0);
}

host::DosReply MemoryDevicePorts::write(host::Handle, std::span<const char> from) {
    written_.append(from.data(), from.size());
    return host::DosReply::success(static_cast<std::uint16_t>(from.size()));
}

host::DosReply MemoryDevicePorts::close(host::Handle) {
    return host::DosReply::success();
}

}  // namespace korvade::testing
