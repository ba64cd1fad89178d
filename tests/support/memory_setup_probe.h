#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/setup_probe.h"
#include "support/memory_file_services.h"

namespace korvade::testing {

// The facts of a setup check over an in-memory drive: what a path names comes from the
// MemoryFileServices beside it, which the run uses, so that a check and a run see one
// board. A path's host path is its drive's root followed by its components, as stored
// on the drive and a file by its host name, or for a missing file with the last one as a
// create on the host names it. The rest a test sets: entries that the drive cannot hold (a FIFO, a
// socket), the user's right to write, the locks held and files that cannot be opened for
// reading. Every call is logged.
class MemorySetupProbe : public host::SetupProbe {
  public:
    explicit MemorySetupProbe(const MemoryFileServices& files) : files_(files) {}

    // A file of the drive is this kind of entry on the host.
    void setType(std::string fullPath, host::EntryType type);
    // faccessat refuses the file, or for a missing file its directory, with this answer.
    void refuseWriting(std::string fullPath, host::ProbeFailure answer);
    // Another process holds a lock on the file that refuses an exclusive one.
    void holdLock(std::string fullPath, host::ProbeFailure answer);
    // The file cannot be opened for reading, for this reason.
    void refuseReading(std::string fullPath, std::string reason);
    // The directory has this name on the host, a long one whose 8.3 form its DOS name is
    // (C:\DOORS\TRADEWAR.S as tradewars): host paths through it hold the host name.
    void nameOnHost(std::string directory, std::string hostName);
    // The file was last written this long ago.
    void setAge(std::string fullPath, std::chrono::seconds age);

    host::RunUser runUser{"bbs", 1000, 1000};
    host::DriveTable driveTable{{{'C', "/srv/bbs"}}, true};
    // One line per call, such as "look C:\\DOORS\\DORINFO1.DEF 1" or "locks C:\\...".
    std::vector<std::string> calls;

    host::RunUser user() override;
    host::DriveTable drives() override;
    host::ProbedFile look(std::string_view fullPath, host::Access access) override;
    std::optional<host::ProbeFailure> writeAccess(const host::ProbedFile& file) override;
    host::LockProbe locks(const host::ProbedFile& file) override;

  private:
    std::string hostPathOf(std::string_view fullPath, bool missing) const;
    std::string fullPathOf(const host::ProbedFile& file) const;

    const MemoryFileServices& files_;
    std::map<std::string, host::EntryType, std::less<>> types_;
    std::map<std::string, host::ProbeFailure, std::less<>> writeRefusals_;
    std::map<std::string, host::ProbeFailure, std::less<>> locks_;
    std::map<std::string, std::string, std::less<>> readRefusals_;
    std::map<std::string, std::string, std::less<>> hostNames_;
    std::map<std::string, std::chrono::seconds, std::less<>> ages_;
    // The full path of each host path handed out, so that later calls find the file.
    std::map<std::string, std::string, std::less<>> fullPaths_;
};

}  // namespace korvade::testing
