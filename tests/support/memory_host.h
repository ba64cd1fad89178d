#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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

// An 80 x 25 text screen in memory, for every test that needs a screen. Cells, scrolls
// and the cursor are kept in the grid; plain writes are kept as bytes, in an output of
// the screen's own or in one it shares with the standard streams. What changes the
// screen or the output is also logged as an event, cells and cursor moves aside:
// "clear", "scroll", "write <bytes>" (a plain line end is "write \r\n"), "flush",
// "restore".
//
// Cells never cleared hold '?', so that a missing clear shows. A cell put outside the
// 24 text rows or the 80 columns throws std::out_of_range: the bottom row takes no text.
class MemoryScreen : public host::Screen {
  public:
    explicit MemoryScreen(bool drawsCells = false);
    explicit MemoryScreen(RecordedOutput& output, bool drawsCells = false);
    MemoryScreen(const MemoryScreen&) = delete;
    MemoryScreen& operator=(const MemoryScreen&) = delete;

    void setOutputIsConsole(bool console) { drawsCells_ = console; }
    // What size() answers from now on; the grid stays 80 x 25.
    void setWindow(host::ScreenSize window) { window_ = window; }
    // From now on a plain write whose bytes hold this text runs out of memory
    // (throws std::bad_alloc), as making a text can anywhere.
    void runOutOfMemoryOnWrite(std::string text) { outOfMemoryOn_ = std::move(text); }

    // The 80 bytes of a row, counted from 1.
    std::string row(std::uint16_t row) const;
    // Bytes written as plain lines, line ends included, in order.
    const std::string& redirected() const { return redirected_; }
    const std::vector<std::string>& events() const { return events_; }
    int clearCount() const { return clearCount_; }
    int flushCount() const { return flushCount_; }
    // How often drawsCells was asked.
    int drawsCellsAsked() const { return drawsCellsAsked_; }
    // Cells, scrolls, cursor moves and plain writes since the last flush.
    int unflushedEffects() const { return unflushedEffects_; }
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

    RecordedOutput ownOutput_;
    RecordedOutput& output_;
    bool drawsCells_ = false;
    host::ScreenSize window_{widthCols, allRows - 1};
    std::vector<std::string> cells_;
    std::string redirected_;
    std::vector<std::string> events_;
    int clearCount_ = 0;
    int flushCount_ = 0;
    int drawsCellsAsked_ = 0;
    int unflushedEffects_ = 0;
    std::uint16_t cursorRow_ = 1;
    std::uint16_t cursorCol_ = 1;
    std::string outOfMemoryOn_;
};

// Standard input, output and error: direct writes recorded, key waits counted. Standard
// error is kept apart from the output, and records when it was written: "key" stands in
// the events for each key awaited, "diagnostic" for each line to standard error.
class MemoryStandardStreams : public host::StandardStreams {
  public:
    explicit MemoryStandardStreams(RecordedOutput& output, bool bothConsole = false);

    void setBothConsole(bool console) { bothConsole_ = console; }
    // What writeWholeOutput answers from now on; a failed write keeps none of its bytes.
    void setOutputOutcome(host::OutputOutcome outcome) { outcome_ = outcome; }
    // Bytes written through writeOutput and writeWholeOutput alone.
    const std::string& written() const { return written_; }
    // Standard error: each line given to writeDiagnostic, and its LF.
    const std::string& diagnostics() const { return diagnostics_; }
    const std::vector<std::string>& events() const { return events_; }
    int awaitKeyCount() const { return awaitKeyCount_; }

    void writeOutput(std::string_view bytes) override;
    host::OutputOutcome writeWholeOutput(std::string_view bytes) override;
    void writeDiagnostic(std::string_view line) override;
    bool inputAndOutputAreConsole() override;
    void awaitKey() override;

  private:
    RecordedOutput& output_;
    bool bothConsole_ = false;
    host::OutputOutcome outcome_ = host::OutputOutcome::written;
    std::string written_;
    std::string diagnostics_;
    std::vector<std::string> events_;
    int awaitKeyCount_ = 0;
};

// The named devices, each with input to hand out and its output kept. A reply set here
// answers every call of its kind instead, and lastFailure gives the cause set here (a short write,
// in its reply); otherwise every call succeeds.
class MemoryDevicePorts : public host::DevicePorts {
  public:
    struct Port {
        std::string input;
        std::string output;
        int opens = 0;
        int closes = 0;
        std::string settings;
    };

    host::DosReply open(host::NamedPort port, std::string_view settings) override;
    host::DosReply read(host::Handle handle, std::span<char> into) override;
    host::WriteReply write(host::Handle handle, std::span<const char> from) override;
    host::DosReply close(host::Handle handle) override;
    // Simulated time, as MemoryFileServices keeps it: each read takes readTime, and once
    // reading is bounded a read that would end past the deadline fails at the deadline.
    void boundReading(std::chrono::milliseconds within, std::string_view reading) override;
    host::Failure lastFailure() override;

    static host::Handle handleOf(host::NamedPort port);
    static host::NamedPort portOf(host::Handle handle);

    std::map<host::NamedPort, Port> ports;
    std::optional<host::DosReply> openReply;
    std::optional<host::DosReply> readReply;
    std::optional<host::DosReply> writeReply;
    std::size_t shortBy = 0;  // bytes each write leaves untaken
    std::string cause;        // of every failed call
    int openCalls = 0;
    int readCalls = 0;
    int writeCalls = 0;
    std::chrono::milliseconds readTime{0};
    std::chrono::milliseconds elapsed{0};
    std::optional<std::chrono::milliseconds> readDeadline;
};

}  // namespace korvade::testing
