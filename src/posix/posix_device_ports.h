#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/device_ports.h"
#include "posix/descriptor_io.h"
#include "posix/read_deadline.h"
#include "posix/terminal_text.h"

namespace korvade::host {

// The named devices on a POSIX host. The keyboard is standard input and the console
// standard output, neither of which is closed; the serial ports are /dev/ttyS0 and
// /dev/ttyS1, the printer ports /dev/lp0 to /dev/lp2. A handle is the host's file
// descriptor. On a terminal the console shows its bytes as the console writer does,
// as glyphs and never as controls; redirected, they go out exactly.
class PosixDevicePorts : public DevicePorts {
  public:
    // Reading is bounded by the deadline, which the file services share.
    explicit PosixDevicePorts(ReadDeadline& readDeadline) : readDeadline_(readDeadline) {}
    // The character set of a console on a terminal, given so that tests need no locale.
    PosixDevicePorts(ReadDeadline& readDeadline, CharacterSet consoleCharacters);

    DosReply open(NamedPort port, std::string_view settings) override;
    DosReply read(Handle handle, std::span<char> into) override;
    WriteReply write(Handle handle, std::span<const char> from) override;
    DosReply close(Handle handle) override;
    // Once bounded, a read first waits for a byte (a key, a byte on the line) for at most
    // the time that is left.
    void boundReading(std::chrono::milliseconds within, std::string_view reading) override;
    Failure lastFailure() override;

  private:
    WriteReply writeConsole(std::span<const char> from);
    // The reply of a transfer: a failed one keeps its failure for lastFailure; a short
    // write of the bytes asked says why in its reply.
    enum class Doing : std::uint8_t { reading, writing };
    DosReply replyOf(const Transfer& transfer, Handle handle, Doing doing);
    WriteReply writtenReply(const Transfer& transfer, Handle handle, std::size_t asked);
    // The device of a handle and its host path, for a cause.
    std::string portOf(Handle handle) const;

    // A port opened by its host path, named for the causes of its calls, and the bytes
    // read from it, which the cause of a read past the bound tells.
    struct OpenPort {
        Handle handle = 0;
        std::string text;  // "COM1: (/dev/ttyS0)"
        std::uint64_t bytesRead = 0;
    };
    std::vector<OpenPort> openPorts_;
    // The bytes read from the keyboard since it was opened.
    std::uint64_t keyboardBytesRead_ = 0;
    std::uint64_t* bytesReadFrom(Handle handle);

    // Set at the first read of the keyboard, so that opening it changes nothing.
    bool keyboardModesSet_ = false;
    ReadDeadline& readDeadline_;
    // Given, or taken from the locale when the console is first opened on a terminal.
    std::optional<CharacterSet> consoleCharacters_;
    // Whether standard output, as the console device, is a terminal; asked at its open.
    bool consoleIsTerminal_ = false;
    // The line ends that the channels write (CR, and LF right after it) pass; a CR that
    // ended the last write may still be followed by its LF.
    bool consoleAfterCr_ = false;
    std::string consoleShown_;
    Failure lastFailure_;  // of the last failed call
};

}  // namespace korvade::host
