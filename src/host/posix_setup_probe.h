#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "host/dos_drives.h"
#include "host/dos_name_rules.h"
#include "host/host_lookup.h"
#include "host/setup_probe.h"

namespace korvade::host {

// The facts of a setup check on a POSIX host, on the drives that DosDrives maps: names
// are found by a HostLookup of its own, as PosixFileServices finds them, and entries are
// judged by the same rule. Files are opened for reading only, and only to ask their locks.
class PosixSetupProbe final : public SetupProbe {
  public:
    // A missing file's name is the one that PosixFileServices, given caseKept, creates.
    explicit PosixSetupProbe(const DosDrives& drives, CaseKeptName caseKept = nullptr)
        : drives_(drives), lookup_(drives, caseKept), caseKept_(caseKept) {}

    RunUser user() override;
    DriveTable drives() override;
    ProbedFile look(std::string_view fullPath, Access access) override;
    std::optional<ProbeFailure> writeAccess(const ProbedFile& file) override;
    LockProbe locks(const ProbedFile& file) override;

  private:
    DosDrives drives_;
    HostLookup lookup_;
    CaseKeptName caseKept_ = nullptr;
};

}  // namespace korvade::host
