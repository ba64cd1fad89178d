#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/dos_reply.h"

namespace korvade::host {

// Access codes of the open call (function 3Dh); the sharing bits are always 0,
// compatibility mode. On a host with long names, a file opens only under its own name,
// exactly or with letters folded. readOnlyShortNameToo is the host's own code, in bit 3,
// which DOS keeps reserved: a file opened for reading may then also answer by the 8.3
// form of a long host name, for a name that somebody typed (a settings file named on the
// command line as node1.conf), never for a fixed name that a leftover such as
// CALLINFO.BBS~ would answer to as well. readOnlyCutName, bit 2 beside bit 3 (which with
// bit 3 is no DOS access mode), is the same for a typed name that the 8.3 rule cut
// (node1.config as NODE1.CON): there the file of the name and the long-named file whose
// 8.3 form it is are twins, and neither is opened.
enum class Access : std::uint8_t {
    readOnly = 0,
    writeOnly = 1,
    readOnlyShortNameToo = 0x08,
    readOnlyCutName = 0x0C,
};

// Whether an open may reach a long host name by its 8.3 form.
constexpr bool takesShortNames(Access access) {
    return access == Access::readOnlyShortNameToo || access == Access::readOnlyCutName;
}

// Bits of the device information word (function 4400h).
namespace deviceinfo {
inline constexpr std::uint16_t consoleInput = 0x01;
inline constexpr std::uint16_t consoleOutput = 0x02;
inline constexpr std::uint16_t rawMode = 0x20;
inline constexpr std::uint16_t characterDevice = 0x80;
}  // namespace deviceinfo

// Result of function 47h: the current directory of a drive, without a leading
// backslash (the root gives the empty text), or a DOS error code.
struct DirectoryReply {
    std::string directory;
    std::uint16_t error = 0;
};

// The DOS file services (interrupt 21h) that the file channels use, one method per
// call. Paths are full paths as the channels make them: drive, colon, backslash,
// upper-cased components.
class FileServices {
  public:
    virtual ~FileServices() = default;

    // Function 19h: the current drive, 0 for A.
    virtual std::uint8_t currentDrive() = 0;
    // Function 47h: driveNumber 1 for A.
    virtual DirectoryReply currentDirectory(std::uint8_t driveNumber) = 0;
    // Function 3Dh.
    virtual DosReply open(std::string_view fullPath, Access access) = 0;
    // Function 3Ch, making only a new file as function 5Bh does: a name that exists,
    // whatever it names, gives 50h and is left alone. The handle it returns is open for
    // reading and writing.
    virtual DosReply create(std::string_view fullPath, std::uint16_t attributes) = 0;
    // Function 3Eh.
    virtual DosReply close(Handle handle) = 0;
    // Function 3Fh: value is the number of bytes read, 0 at the end of the file.
    virtual DosReply read(Handle handle, std::span<char> into) = 0;
    // Function 40h: value is the number of bytes written. A count of 0 cuts the file
    // at its current position.
    virtual WriteReply write(Handle handle, std::span<const char> from) = 0;
    // Function 4400h: value is the device information word.
    virtual DosReply deviceInformation(Handle handle) = 0;
    // Function 4401h.
    virtual DosReply setDeviceInformation(Handle handle, std::uint16_t information) = 0;
    // Function 59h and its host-side twin: the extended error of the last failed call,
    // and its cause as the host saw it.
    virtual Failure lastFailure() = 0;
    // Function 0Dh: write every disk buffer out.
    virtual void resetDisks() = 0;

    // Not a DOS call: from now on, reading must end within the time given, counted from
    // now, in all, the wait of a FIFO for its writer included (an open for reading never
    // waits). A read that would go on past it fails as a character device that is not
    // ready (the critical error that DOS reports as a device timeout). reading says what
    // the bound covers, in the words that begin the cause of such a read.
    virtual void boundReading(std::chrono::milliseconds within, std::string_view reading) = 0;

    // Not a DOS call: what the host met on the way that the sysop should hear of although
    // no call failed, each a whole line for standard error, in the order met: an existing
    // file opened for writing under a host name other than the one a create gives it
    // (DORINFO1.DEF, where door kits search for dorinfo1.def by exact case). Valid until
    // the next call.
    virtual std::span<const std::string> notices() = 0;
};

}  // namespace korvade::host
