#include "posix/posix_device_ports.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "host/host_errors.h"
#include "host/host_reason.h"
#include "host/joined_text.h"
#include "host/serial_settings.h"
#include "posix/descriptor_io.h"
#include "posix/terminal_guard.h"

namespace korvade::host {

namespace {

struct PortPath {
    NamedPort port = NamedPort::com1;
    const char* path = "";
    bool serial = false;    // otherwise a printer, for writing only
    const char* word = "";  // the DOS device, for a cause
};

constexpr std::array portPaths{
    PortPath{NamedPort::com1, "/dev/ttyS0", true, "COM1:"},
    PortPath{NamedPort::com2, "/dev/ttyS1", true, "COM2:"},
    PortPath{NamedPort::lpt1, "/dev/lp0", false, "LPT1:"},
    PortPath{NamedPort::lpt2, "/dev/lp1", false, "LPT2:"},
    PortPath{NamedPort::lpt3, "/dev/lp2", false, "LPT3:"},
};

// A port's device and host path as a cause names them: "LPT1: (/dev/lp0)".
std::string portText(const PortPath& port) {
    return joined({port.word, " (", port.path, ")"});
}

struct Speed {
    std::uint32_t bitsPerSecond = 0;
    speed_t code = B0;
};

constexpr std::array speeds{
    Speed{50, B50},         Speed{75, B75},         Speed{110, B110},     Speed{134, B134},
    Speed{150, B150},       Speed{200, B200},       Speed{300, B300},     Speed{600, B600},
    Speed{1200, B1200},     Speed{1800, B1800},     Speed{2400, B2400},   Speed{4800, B4800},
    Speed{9600, B9600},     Speed{19200, B19200},   Speed{38400, B38400}, Speed{57600, B57600},
    Speed{115200, B115200}, Speed{230400, B230400},
};

std::optional<speed_t> speedCode(std::uint32_t bitsPerSecond) {
    for (const Speed& speed : speeds) {
        if (speed.bitsPerSecond == bitsPerSecond) return speed.code;
    }
    return std::nullopt;
}

constexpr std::array dataBitsFlags{CS5, CS6, CS7, CS8};  // for 5 to 8 data bits

// The DOS answer to a port that cannot be opened: the code that DOS gives for the host's
// reason, and access denied for a fault that would be a critical error on a disk.
DosReply portOpenFailure(int errorNumber) {
    const HostFailure failure =
        translateHostError(errorNumber, HostCall::open, Target::characterDevice);
    return DosReply::failure(failure.reply.critical ? dos::accessDenied : failure.reply.error);
}

// What an open of a port gave: the reply, and for a failure its cause.
struct PortOpening {
    DosReply reply;
    std::string cause;
};

PortOpening openFailed(const PortPath& port, std::string_view doing, int errorNumber) {
    return {portOpenFailure(errorNumber),
            joined({"cannot ", doing, " ", portText(port), ": ", hostReason(errorNumber)})};
}

// The line settings that the text after the colon names; the bytes always pass
// unchanged, since the channels make their own line ends.
bool applySerialSettings(termios& modes, const SerialSettings& settings) {
    modes.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    modes.c_cflag |= CREAD | CLOCAL;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (settings.bitsPerSecond) {
        const std::optional<speed_t> code = speedCode(*settings.bitsPerSecond);
        if (!code || ::cfsetispeed(&modes, *code) != 0 || ::cfsetospeed(&modes, *code) != 0) {
            return false;
        }
    }
    if (settings.parity) {
        modes.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
        modes.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        if (*settings.parity != Parity::none) {
            modes.c_cflag |= PARENB;
            modes.c_iflag |= INPCK;
        }
        if (*settings.parity == Parity::odd) modes.c_cflag |= PARODD;
    }
    if (settings.dataBits) {
        modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        modes.c_cflag |= dataBitsFlags[*settings.dataBits - 5];
    }
    if (settings.stopBits) {
        modes.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        if (*settings.stopBits == 2) modes.c_cflag |= CSTOPB;
    }
    return true;
}

// The line settings taken, or the errno of the call that refused them (EINVAL for a
// speed that the host has no code for).
int setLine(int fd, const SerialSettings& settings) {
    termios modes{};
    if (const CallResult<int> got = callOnce([&] { return ::tcgetattr(fd, &modes); });
        got.failed()) {
        return got.error;
    }
    if (!applySerialSettings(modes, settings)) return EINVAL;
    return callOnce([&] { return ::tcsetattr(fd, TCSANOW, &modes); }).error;
}

PortOpening openSerial(const PortPath& port, std::string_view settingsText) {
    const std::optional<SerialSettings> settings = parseSerialSettings(settingsText);
    if (!settings) {
        return {DosReply::failure(dos::accessDenied),
                joined({port.word, " takes line settings such as 9600,N,8,1, not \"", settingsText,
                        "\""})};
    }
    const CallResult<int> opened = openAboveStandard(port.path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (opened.failed()) return openFailed(port, "open", opened.error);
    int error = setLine(opened.value, *settings);
    if (error == 0) error = makeBlocking(opened.value).error;
    if (error != 0) {
        closeDescriptor(opened.value);
        return openFailed(port, "set the line of", error);
    }
    return {DosReply::success(static_cast<Handle>(opened.value)), {}};
}

PortOpening openPrinter(const PortPath& port) {
    const CallResult<int> opened = openAboveStandard(port.path, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (opened.failed()) return openFailed(port, "open", opened.error);
    if (const CallResult<int> made = makeBlocking(opened.value); made.failed()) {
        closeDescriptor(opened.value);
        return openFailed(port, "open", made.error);
    }
    return {DosReply::success(static_cast<Handle>(opened.value)), {}};
}

// Keys reach the program as typed: no line editing, and Enter gives CR as on DOS.
// Interrupt keys keep working, so that a caught run can still be stopped.
void setKeyboardModes() {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) return;
    guardTerminalModes(STDIN_FILENO);
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

}  // namespace

PosixDevicePorts::PosixDevicePorts(ReadDeadline& readDeadline, CharacterSet consoleCharacters)
    : readDeadline_(readDeadline), consoleCharacters_(consoleCharacters) {}

DosReply PosixDevicePorts::open(NamedPort port, std::string_view settings) {
    switch (port) {
        case NamedPort::keyboard:
            keyboardBytesRead_ = 0;
            return DosReply::success(STDIN_FILENO);
        case NamedPort::console:
            consoleIsTerminal_ = ::isatty(STDOUT_FILENO) == 1;
            if (consoleIsTerminal_ && !consoleCharacters_)
                consoleCharacters_ = localeCharacterSet();
            return DosReply::success(STDOUT_FILENO);
        default:
            break;
    }
    for (const PortPath& entry : portPaths) {
        if (entry.port != port) continue;
        PortOpening opening = entry.serial ? openSerial(entry, settings) : openPrinter(entry);
        if (!opening.reply.ok()) {
            lastFailure_ = Failure{opening.reply.error, std::move(opening.cause)};
        } else {
            openPorts_.push_back(OpenPort{opening.reply.value, portText(entry), 0});
        }
        return opening.reply;
    }
    return DosReply::failure(dos::accessDenied);
}

DosReply PosixDevicePorts::read(Handle handle, std::span<char> into) {
    if (handle == STDIN_FILENO && !keyboardModesSet_) {
        keyboardModesSet_ = true;
        if (::isatty(STDIN_FILENO) == 1) setKeyboardModes();
    }
    std::uint64_t* const bytesRead = bytesReadFrom(handle);
    // A device is opened blocking and needs the wait only for the bound.
    if (readDeadline_.bounded() && !readDeadline_.waitForBytes(handle)) {
        HostFailure failure = readDeadline_.timedOut(handle, bytesRead == nullptr ? 0 : *bytesRead);
        lastFailure_ = std::move(failure.lastFailure);
        return failure.reply;
    }
    const Transfer transfer = readOnce(handle, into, targetOfPort);
    if (bytesRead != nullptr) *bytesRead += transfer.bytes;
    return replyOf(transfer, handle, Doing::reading);
}

std::uint64_t* PosixDevicePorts::bytesReadFrom(Handle handle) {
    if (handle == STDIN_FILENO) return &keyboardBytesRead_;
    const auto found = std::ranges::find(openPorts_, handle, &OpenPort::handle);
    return found == openPorts_.end() ? nullptr : &found->bytesRead;
}

WriteReply PosixDevicePorts::write(Handle handle, std::span<const char> from) {
    if (handle == STDOUT_FILENO && consoleIsTerminal_) return writeConsole(from);
    return writtenReply(writeReportingFailures(handle, from, targetOfPort), handle, from.size());
}

// A failed transfer keeps its failure, with its cause.
DosReply PosixDevicePorts::replyOf(const Transfer& transfer, Handle handle, Doing doing) {
    if (transfer.failure) {
        const char* const verb = doing == Doing::reading ? "reading " : "writing ";
        lastFailure_ =
            Failure{transfer.failure->lastFailure.extendedError,
                    joined({verb, portOf(handle), ": ", hostReason(transfer.hostError)})};
        return transfer.failure->reply;
    }
    return DosReply::success(transfer.bytes);
}

// A write that the device took only in part, which the channels raise, says why.
WriteReply PosixDevicePorts::writtenReply(const Transfer& transfer, Handle handle,
                                          std::size_t asked) {
    const DosReply reply = replyOf(transfer, handle, Doing::writing);
    if (!reply.ok() || transfer.bytes >= asked) return reply;
    std::string shortfall =
        joined({"writing ", portOf(handle), ": the device took ", std::to_string(transfer.bytes),
                " of ", std::to_string(asked), " bytes"});
    if (transfer.hostError != 0)
        shortfall.append(joined({" (", hostReason(transfer.hostError), ")"}));
    return WriteReply(reply, std::move(shortfall));
}

std::string PosixDevicePorts::portOf(Handle handle) const {
    if (handle == STDIN_FILENO) return "KYBD: (standard input)";
    if (handle == STDOUT_FILENO) return "CONS: (standard output)";
    for (const OpenPort& open : openPorts_) {
        if (open.handle == handle) return open.text;
    }
    return joined({"descriptor ", std::to_string(handle)});
}

// Texts from the caller file reach the console here: a byte that a terminal would take
// as a control (ESC starting a sequence that sets the window title or clears the
// screen) is shown as its glyph instead. Texts hold no CR, so a CR and the LF after it
// are the line ends the channel wrote.
WriteReply PosixDevicePorts::writeConsole(std::span<const char> from) {
    consoleShown_.clear();
    for (const char byte : from) {
        const bool lineEnd = byte == '\r' || (byte == '\n' && consoleAfterCr_);
        consoleAfterCr_ = byte == '\r';
        if (lineEnd) {
            consoleShown_.push_back(byte);
        } else {
            consoleShown_.append(shownGlyph(static_cast<unsigned char>(byte), *consoleCharacters_));
        }
    }
    // The glyphs can be three times the bytes, more than one call moves. A console that
    // stops taking them has not taken the whole line: the channel counts that as short.
    for (std::size_t done = 0; done < consoleShown_.size();) {
        const std::size_t asked = consoleShown_.size() - done;
        const Transfer transfer = writeReportingFailures(
            STDOUT_FILENO, {consoleShown_.data() + done, asked}, targetOfPort);
        if (transfer.failure || transfer.bytes == 0) {
            return writtenReply(transfer, STDOUT_FILENO, asked);
        }
        done += transfer.bytes;
    }
    return DosReply::success(static_cast<std::uint16_t>(from.size()));
}

void PosixDevicePorts::boundReading(std::chrono::milliseconds within, std::string_view reading) {
    readDeadline_.start(within, reading);
}

DosReply PosixDevicePorts::close(Handle handle) {
    if (handle == STDIN_FILENO) {
        if (keyboardModesSet_) releaseGuards(STDIN_FILENO);
        keyboardModesSet_ = false;
        return DosReply::success();
    }
    if (handle == STDOUT_FILENO) return DosReply::success();
    const CallResult<int> closed = closeDescriptor(handle);
    if (closed.failed()) {
        lastFailure_ =
            Failure{translateHostError(closed.error, HostCall::close, Target::characterDevice)
                        .lastFailure.extendedError,
                    joined({"closing ", portOf(handle), ": ", hostReason(closed.error)})};
    }
    std::erase_if(openPorts_, [handle](const OpenPort& open) { return open.handle == handle; });
    if (closed.failed()) {
        return translateHostError(closed.error, HostCall::close, Target::characterDevice).reply;
    }
    return DosReply::success();
}

Failure PosixDevicePorts::lastFailure() {
    return lastFailure_;
}

}  // namespace korvade::host
