#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "host/file_services.h"
#include "host/host_errors.h"
#include "host/known_paths.h"

namespace korvade::host {

// The DOS file services on a POSIX host. The host is one drive, C:, whose root is the
// host's root and whose current directory is the process's working directory. Names
// are found on the case-sensitive host one component at a time, by one listing of its
// directory, and only when exactly one entry answers: to a directory component by its
// bytes, its bytes with letters folded or its 8.3 name (so that long host directory
// names stay reachable); to the last component by its bytes or letters folded, and for
// a file opened for reading, failing those, by its 8.3 name. Two answers are refused.
// A directory found is not looked for again while the next paths go through it.
// A file that is created gets its last component in lower case. A handle is the host's
// file descriptor.
//
// Compatibility-mode sharing is kept with flock(2) locks taken without waiting and held
// from open to close: exclusive for writing, shared for reading, so that a script can
// take part with flock(1).
class PosixFileServices : public FileServices {
  public:
    static constexpr std::uint8_t driveC = 2;  // as function 19h counts, 0 for A

    std::uint8_t currentDrive() override;
    DirectoryReply currentDirectory(std::uint8_t driveNumber) override;
    DosReply open(std::string_view fullPath, Access access) override;
    DosReply create(std::string_view fullPath, std::uint16_t attributes) override;
    DosReply close(Handle handle) override;
    DosReply read(Handle handle, std::span<char> into) override;
    DosReply write(Handle handle, std::span<const char> from) override;
    DosReply deviceInformation(Handle handle) override;
    DosReply setDeviceInformation(Handle handle, std::uint16_t information) override;
    std::optional<std::uint16_t> extendedError() override;
    void resetDisks() override;

  private:
    // Keeps the code for function 59h and passes the reply on.
    DosReply remember(DosReply reply, std::uint16_t extendedError);
    DosReply fail(std::uint16_t code) { return remember(DosReply::failure(code), code); }
    // Translates errno of a failed host call and keeps its extended code.
    DosReply failOnHost(int errorNumber, HostCall call, HostObject object);

    std::uint16_t lastError_ = 0;
    KnownPaths knownPaths_;
};

}  // namespace korvade::host
