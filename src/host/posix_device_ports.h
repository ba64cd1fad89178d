#pragma once

#include <span>
#include <string_view>

#include "host/device_ports.h"

namespace korvade::host {

// The named devices on a POSIX host. The keyboard is standard input and the console
// standard output, neither of which is closed; the serial ports are /dev/ttyS0 and
// /dev/ttyS1, the printer ports /dev/lp0 to /dev/lp2. A handle is the host's file
// descriptor.
class PosixDevicePorts : public DevicePorts {
  public:
    DosReply open(NamedPort port, std::string_view settings) override;
    DosReply read(Handle handle, std::span<char> into) override;
    DosReply write(Handle handle, std::span<const char> from) override;
    DosReply close(Handle handle) override;

  private:
    // Set at the first read of the keyboard, so that opening it changes nothing.
    bool keyboardModesSet_ = false;
};

}  // namespace korvade::host
