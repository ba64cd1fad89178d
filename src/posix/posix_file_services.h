#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos_name_rules.h"
#include "host/file_services.h"
#include "host/host_errors.h"
#include "posix/descriptor_io.h"
#include "posix/dos_drives.h"
#include "posix/host_lookup.h"
#include "posix/open_handles.h"
#include "posix/open_plan.h"
#include "posix/read_deadline.h"
#include "posix/sharing_locks.h"

namespace korvade::host {

// The DOS file services on a POSIX host, on the drives that DosDrives maps onto host
// directories, where HostLookup finds the names and tells the current drive and
// directory. A handle is the host's file descriptor.
//
// Compatibility-mode sharing is kept with locks held from open to close: exclusive for
// writing, shared for reading, each both an flock(2) lock and an open-file-description
// lock, so that a script with flock(1) and a program with POSIX record locks (fcntl,
// lockf) take part. A lock that another process holds is tried again for a while
// (sharing_locks.h) before the open fails with the sharing violation.
//
// A file is written only through a name that is the file itself: a link as the last
// component, a block device, a FIFO or a socket is refused, and the create makes a new
// file only. A file is read through a link only where the lookup's owner rule followed
// it, and it must be the file the link led to then; no block device is opened by name.
// From the cut of a file, or the making of a new one, to its close every signal that
// can be held is held.
//
// Nothing is opened waiting. Once reading is bounded, a read is refused when the time is
// up, and a read of anything but a regular file first waits for its bytes (a FIFO's
// writer among them) for at most the time that is left: a FIFO whose writer never comes
// and a device without end (/dev/urandom) both stop.
class PosixFileServices : public FileServices {
  public:
    static constexpr std::uint8_t driveC = DosDrives::driveC;

    // Reading is bounded by the deadline, which the device ports share. A file that is
    // created gets the host name that caseKept gives it, or else its name in lower case.
    //
    // On the drives that the process's environment maps:
    PosixFileServices(ReadDeadline& readDeadline, CaseKeptName caseKept)
        : lookup_(drivesOfThisProcess(), caseKept), readDeadline_(readDeadline) {}
    // On the drives given:
    PosixFileServices(DosDrives drives, ReadDeadline& readDeadline, CaseKeptName caseKept = nullptr)
        : lookup_(std::move(drives), caseKept), readDeadline_(readDeadline) {}

    std::uint8_t currentDrive() override;
    DirectoryReply currentDirectory(std::uint8_t driveNumber) override;
    DosReply open(std::string_view fullPath, Access access) override;
    DosReply create(std::string_view fullPath, std::uint16_t attributes) override;
    DosReply close(Handle handle) override;
    DosReply read(Handle handle, std::span<char> into) override;
    WriteReply write(Handle handle, std::span<const char> from) override;
    DosReply deviceInformation(Handle handle) override;
    DosReply setDeviceInformation(Handle handle, std::uint16_t information) override;
    Failure lastFailure() override;
    void resetDisks() override;
    void boundReading(std::chrono::milliseconds within, std::string_view reading) override;
    std::span<const std::string> notices() override;

    // The host name that a create gives a file of the DOS name.
    std::string createdHostName(std::string_view dosName) const {
        return lookup_.createdHostName(dosName);
    }
    // The warnings of the environment that mapped the drives.
    const std::vector<std::string>& warnings() const { return lookup_.warnings(); }

    // What an open with the access code, or the create, would reach, as they plan it:
    // the dry run of a check follows the same plan.
    OpenPlan plan(std::string_view fullPath, Access access) {
        return planOpen(lookup_, fullPath, access);
    }
    OpenPlan planOfCreate(std::string_view fullPath) { return planCreate(lookup_, fullPath); }
    HostLookup& lookup() { return lookup_; }

  private:
    // Keeps the failure for lastFailure, and passes the reply on.
    DosReply remember(HostFailure failure) {
        lastFailure_ = std::move(failure.lastFailure);
        return failure.reply;
    }
    DosReply fail(std::uint16_t code, std::string cause = {}) {
        return remember(HostFailure::ofCode(code, std::move(cause)));
    }
    // Translates errno of a failed host call and keeps its extended code and cause.
    DosReply failOnHost(int errorNumber, HostCall call, Target target, std::string cause);
    // The refusal of an open or a create by the host, with its cause; the file system of
    // the directory is the one a disk reset flushes.
    [[gnu::cold]] DosReply failRefused(int errorNumber, HostCall call, Target target,
                                       const OpenPlan& plan, std::string_view doing);
    // The failures of calls on an open handle, each with its cause: what was being done
    // ("reading", "cutting"), the handle's host path and the host's reason. Made only on a
    // failure path, and kept out of the calls' own code.
    [[gnu::cold]] DosReply failOnWrite(int errorNumber, Handle handle, std::string_view doing);
    [[gnu::cold]] DosReply failOnHandle(int errorNumber, HostCall call, Handle handle,
                                        std::string_view doing);
    [[gnu::cold]] DosReply failOnTransfer(Transfer transfer, Handle handle, std::string_view doing);
    [[gnu::cold]] DosReply failOnClose(int errorNumber);

    // Only a regular file takes part in the sharing, so a handle handed over with a
    // sharing mode is a regular file's.
    enum class Sharing : std::uint8_t { none, shared, exclusive };
    // The common end of open and create: the sharing locks taken (lockForHandOver), and
    // the descriptor handed over as a DOS handle, which its 16 bits must hold.
    DosReply handOver(int fd, std::uint8_t drive, Sharing sharing, const std::string& hostPath,
                      WaitTimer* wait, bool created = false);

    HostLookup lookup_;
    ReadDeadline& readDeadline_;
    Failure lastFailure_{0, {}};
    OpenHandles handles_;
    std::vector<std::string> notices_;
    int failedHandle_ = -1;     // the handle of the last failed write, or -1
    int failedDirectory_ = -1;  // the directory of the last failed open or create, or -1
};

}  // namespace korvade::host
