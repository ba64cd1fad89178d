#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "host/dos_drives.h"
#include "host/host_lookup.h"
#include "host/setup_probe.h"

namespace korvade::host {

// The facts of a setup check on a POSIX host, on the drives that DosDrives maps: names
// are found by a HostLookup of its own, as PosixFileServices finds them, and entries are
// judged by the same rule. Files are opened for reading only, and only to ask their locks.
class PosixSetupProbe final : public SetupProbe {
  public:
    explicit PosixSetupProbe(const DosDrives& drives) : drives_(drives), lookup_(drives) {}

    RunUser user() override;
    DriveTable drives() override;
    ProbedFile look(std::string_view fullPath, Access access) override;
    std::optional<ProbeFailure> writeAccess(const ProbedFile& file) override;
    LockProbe locks(const ProbedFile& file) override;

  private:
    DosDrives drives_;
    HostLookup lookup_;
};

}  // namespace korvade::host
