#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/dos_reply.h"

namespace korvade::host {

// The named devices that a channel can open by a device word and a colon, less the
// screen, which the console writer serves, and the pipe, which is never available.
enum class NamedPort : std::uint8_t { keyboard, console, com1, com2, lpt1, lpt2, lpt3 };

// The host side of the named devices. A failed open means the device is unavailable;
// read and write failures come back as DOS error codes or critical errors, as for files.
class DevicePorts {
  public:
    virtual ~DevicePorts() = default;

    // settings: the text after the colon (for a serial port, as in "9600,N,8,1").
    virtual DosReply open(NamedPort port, std::string_view settings) = 0;
    virtual DosReply read(Handle handle, std::span<char> into) = 0;
    virtual WriteReply write(Handle handle, std::span<const char> from) = 0;
    // Also gives back whatever the device changed on the host (the terminal's modes).
    virtual DosReply close(Handle handle) = 0;
    // From now on, every read must end within the time given, counted from now, in all;
    // a read that would go on past it fails as a device that is not ready (a device
    // timeout), as FileServices::boundReading tells, whose words reading is too.
    virtual void boundReading(std::chrono::milliseconds within, std::string_view reading) = 0;
    // The last failed call, as FileServices::lastFailure gives it for files: the cause
    // names the device or port, its host path and the host's reason.
    virtual Failure lastFailure() = 0;
};

}  // namespace korvade::host
