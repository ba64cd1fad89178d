#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/device_ports.h"
#include "host/screen.h"
#include "host/standard_streams.h"

namespace korvade::testing {

// Standard output as one stream of bytes, fed both by the screen's redirected writes
// and by the direct writes of the standard streams, so that a test sees their order.
struct RecordedOutput {
    std::string bytes;
};

// An 80 x 25 text screen in memory. Every call is logged as an event: "clear",
// "scroll", "write <bytes>" (a plain line end is "write \r\n"), "flush", "restore"
// (cells and cursor moves are kept in the grid, not in the log).
class MemoryScreen : public host::Screen {
  public:
    explicit MemoryScreen(RecordedOutput& output, bool outputIsConsole = false);

    void setOutputIsConsole(bool console) { outputIsConsole_ = console; }
    // From now on a plain write whose bytes hold this text runs out of memory
    // (throws std::bad_alloc), as making a text can anywhere.
    void runOutOfMemoryOnWrite(std::string text) { outOfMemoryOn_ = std::move(text); }

    // The 80 bytes of a row, counted from 1.
    std::string row(std::uint16_t row) const;
    // Bytes written as plain lines, line ends included, in order.
    const std::string& redirected() const { return redirected_; }
    const std::vector<std::string>& events() const { return events_; }
    int clearCount() const { return clearCount_; }
    std::uint16_t cursorRow() const { return cursorRow_; }
    std::uint16_t cursorCol() const { return cursorCol_; }

    bool drawsCells() override;
    host::ScreenSize size() override;
    void clear() override;
    void putCell(std::uint16_t row, std::uint16_t col, unsigned char byte) override;
    void scrollTextArea() override;
    void placeCursor(std::uint16_t row, std::uint16_t col) override;
    void writePlain(std::string_view bytes) override;
    void endPlainLine() override;
    void flush() override;
    void restore() override;

  private:
    static constexpr std::uint16_t widthCols = 80;
    static constexpr std::uint16_t allRows = 25;

    RecordedOutput& output_;
    bool outputIsConsole_ = false;
    std::vector<std::string> cells_;
    std::string redirected_;
    std::vector<std::string> events_;
    int clearCount_ = 0;
    std::uint16_t cursorRow_ = 1;
    std::uint16_t cursorCol_ = 1;
    std::string outOfMemoryOn_;
};

// Standard input and output: direct writes recorded, key waits counted.
class MemoryStandardStreams : public host::StandardStreams {
  public:
    explicit MemoryStandardStreams(RecordedOutput& output, bool bothConsole = false);

    void setBothConsole(bool console) { bothConsole_ = console; }
    // Bytes written through writeOutput alone.
    const std::string& written() const { return written_; }
    int awaitKeyCount() const { return awaitKeyCount_; }

    void writeOutput(std::string_view bytes) override;
    bool inputAndOutputAreConsole() override;
    void awaitKey() override;

  private:
    RecordedOutput& output_;
    bool bothConsole_ = false;
    std::string written_;
    int awaitKeyCount_ = 0;
};

// The named devices: each open succeeds or fails as set; writes are recorded, reads
// give no bytes.
class MemoryDevicePorts : public host::DevicePorts {
  public:
    void setAvailable(bool available) { available_ = available; }
    const std::string& written() const { return written_; }
    int openCount() const { return openCount_; }

    host::DosReply open(host::NamedPort port, std::string_view settings) override;
    host::DosReply read(host::Handle handle, std::span<char> into) override;
    host::DosReply write(host::Handle handle, std::span<const char> from) override;
    host::DosReply close(host::Handle handle) override;

  private:
    bool available_ = true;
    std::string written_;
    int openCount_ = 0;
    host::Handle nextHandle_ = 100;
};

}  // namespace korvade::testing
