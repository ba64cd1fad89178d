/*
 * Keeps a screen, the standard streams and named devices in memory, so that what code under test
 * does to them can be read back. Plain screen writes and direct stream writes append to a
 * RecordedOutput; when both hold the same one, its bytes show their true order, and it must
 * outlive them. Device calls answer with a preset reply if there is one, and otherwise work on the
 * port that the handle stands for. Reads also move a simulated clock, which boundReading turns
 * into a deadline.
 */
#include "support/memory_host.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace korvade::testing {

// The reference points into this same object, so a memberwise copy would go on writing to the
// output of its source.
MemoryScreen::MemoryScreen(bool drawsCells)
    : output_(ownOutput_), drawsCells_(drawsCells), cells_(allRows, std::string(widthCols, '?')) {}

MemoryScreen::MemoryScreen(RecordedOutput& output, bool drawsCells)
    : output_(output), drawsCells_(drawsCells), cells_(allRows, std::string(widthCols, '?')) {}

std::string MemoryScreen::row(std::uint16_t row) const {
    // Row 0 becomes a huge index, so at() throws for it as for row 26; the bottom row, 25, can be
    // read.
    return cells_.at(row - 1);
}

bool MemoryScreen::drawsCells() {
    ++drawsCellsAsked_;
    return drawsCells_;
}

host::ScreenSize MemoryScreen::size() {
    return window_;
}

void MemoryScreen::clear() {
    // The bottom row is blanked too, though putCell refuses it.
    for (std::string& line : cells_) line.assign(widthCols, ' ');
    cursorRow_ = 1;
    cursorCol_ = 1;
    ++clearCount_;
    events_.emplace_back("clear");
}

void MemoryScreen::putCell(std::uint16_t row, std::uint16_t col, unsigned char byte) {
    // Checked before anything changes, so a refused cell leaves the grid and the count as they
    // were. Rows 1 to 24 pass.
    if (row < 1 || row > allRows - 1 || col < 1 || col > widthCols) {
        throw std::out_of_range("a cell at row " + std::to_string(row) + ", column " +
                                std::to_string(col) + ", outside the text rows");
    }
    cells_[row - 1][col - 1] = static_cast<char>(byte);
    ++unflushedEffects_;
}

void MemoryScreen::scrollTextArea() {
    // The bottom row never scrolls.
    std::rotate(cells_.begin(), cells_.begin() + 1, cells_.begin() + (allRows - 1));
    // The rotation has carried the old top row to index 23, the last text row; without blanking,
    // its text would show again there.
    cells_.at(allRows - 2).assign(widthCols, ' ');
    events_.emplace_back("scroll");
    ++unflushedEffects_;
}

void MemoryScreen::placeCursor(std::uint16_t row, std::uint16_t col) {
    cursorRow_ = row;
    cursorCol_ = col;
    ++unflushedEffects_;
}

void MemoryScreen::writePlain(std::string_view bytes) {
    // The empty text has to be ruled out first, since find reports it in any bytes and each write
    // would throw. Throwing before the appends leaves no trace of a failed write.
    if (!outOfMemoryOn_.empty() && bytes.find(outOfMemoryOn_) != std::string_view::npos) {
        throw std::bad_alloc();
    }
    redirected_.append(bytes);
    output_.bytes.append(bytes);
    events_.push_back("write " + std::string(bytes));
    ++unflushedEffects_;
}

void MemoryScreen::endPlainLine() {
    writePlain("\r\n");
}

void MemoryScreen::flush() {
    ++flushCount_;
    unflushedEffects_ = 0;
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

host::OutputOutcome MemoryStandardStreams::writeWholeOutput(std::string_view bytes) {
    // With another outcome set, the bytes reach neither written_ nor the shared output.
    if (outcome_ == host::OutputOutcome::written) writeOutput(bytes);
    return outcome_;
}

void MemoryStandardStreams::writeDiagnostic(std::string_view line) {
    diagnostics_.append(line);
    diagnostics_.push_back('\n');
    events_.emplace_back("diagnostic");
}

bool MemoryStandardStreams::inputAndOutputAreConsole() {
    return bothConsole_;
}

void MemoryStandardStreams::awaitKey() {
    ++awaitKeyCount_;
    events_.emplace_back("key");
}

host::DosReply MemoryDevicePorts::open(host::NamedPort port, std::string_view settings) {
    ++openCalls;
    // A preset reply leaves the port's own counts and settings untouched, yet the call is still
    // counted.
    if (openReply) return *openReply;
    Port& opened = ports[port];
    ++opened.opens;
    opened.settings = std::string(settings);
    return host::DosReply::success(handleOf(port));
}

host::DosReply MemoryDevicePorts::read(host::Handle handle, std::span<char> into) {
    ++readCalls;
    if (readReply) return *readReply;
    // With elapsed at 100 ms, a bound of 400 ms and a readTime of 450 ms, 550 is past 500: the
    // clock stops at 500 and the input stays for a later read. Ending exactly on the deadline
    // still succeeds.
    if (readDeadline && elapsed + readTime > *readDeadline) {
        elapsed = *readDeadline;
        return host::DosReply::fault({host::critical::notReady, host::Target::characterDevice});
    }
    elapsed += readTime;
    std::string& input = ports[portOf(handle)].input;
    // Input longer than the buffer is handed out over several reads; once it is used up, a read
    // succeeds with 0 bytes.
    const std::size_t count = std::min(into.size(), input.size());
    std::copy_n(input.begin(), count, into.begin());
    input.erase(0, count);
    return host::DosReply::success(static_cast<std::uint16_t>(count));
}

host::WriteReply MemoryDevicePorts::write(host::Handle handle, std::span<const char> from) {
    ++writeCalls;
    if (writeReply) return *writeReply;
    // Taking the smaller value keeps the subtraction from wrapping: 10 bytes with shortBy 3 give
    // 7, with shortBy 20 they give 0.
    const std::size_t count = from.size() - std::min(from.size(), shortBy);
    ports[portOf(handle)].output.append(from.data(), count);
    const host::DosReply written = host::DosReply::success(static_cast<std::uint16_t>(count));
    return count < from.size() ? host::WriteReply(written, cause) : host::WriteReply(written);
}

void MemoryDevicePorts::boundReading(std::chrono::milliseconds within,
                                     std::string_view /*reading*/) {
    // Counted from the simulated time of this call; a later call replaces the deadline.
    readDeadline = elapsed + within;
}

host::DosReply MemoryDevicePorts::close(host::Handle handle) {
    ++ports[portOf(handle)].closes;
    return host::DosReply::success();
}

host::Failure MemoryDevicePorts::lastFailure() {
    return host::Failure{std::nullopt, cause};
}

// The offset of 100 must match the one in portOf, which turns the handle back without checking it.
host::Handle MemoryDevicePorts::handleOf(host::NamedPort port) {
    return static_cast<host::Handle>(100 + static_cast<int>(port));
}

host::NamedPort MemoryDevicePorts::portOf(host::Handle handle) {
    return static_cast<host::NamedPort>(handle - 100);
}

}  // namespace korvade::testing
