#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/dry_run.h"
#include "posix/dos_drives.h"
#include "posix/posix_file_services.h"

namespace korvade::host {

// The dry run of the POSIX file services, over their own plan (open_plan.h): what the
// open for writing and the create would reach is planned by the services' lookup and
// judged by the type rule on the entry as fstatat(2) sees it; the right to write it or to
// make a file in its directory is asked by faccessat(2) with the effective ids, the one
// prediction that the dry run adds, worded as the run's refusal; the locks are asked
// through a descriptor open for reading. Nothing is opened for writing, made, cut,
// renamed or removed.
class DryRunFileServices final : public DryRunServices {
  public:
    explicit DryRunFileServices(PosixFileServices& files) : files_(files) {}

    std::uint8_t currentDrive() override { return files_.currentDrive(); }
    DirectoryReply currentDirectory(std::uint8_t driveNumber) override {
        return files_.currentDirectory(driveNumber);
    }
    DosReply open(std::string_view fullPath, Access access) override;
    DosReply create(std::string_view fullPath, std::uint16_t attributes) override;
    DosReply close(Handle handle) override;
    DosReply read(Handle handle, std::span<char> into) override;
    WriteReply write(Handle handle, std::span<const char> from) override;
    DosReply deviceInformation(Handle handle) override;
    DosReply setDeviceInformation(Handle handle, std::uint16_t information) override;
    Failure lastFailure() override;
    void resetDisks() override { files_.resetDisks(); }
    void boundReading(std::chrono::milliseconds within, std::string_view reading) override {
        files_.boundReading(within, reading);
    }
    // The run's notices of the files read; a door file written under a name that door
    // kits miss is the check's own note.
    std::span<const std::string> notices() override { return files_.notices(); }

    PlannedEntry plan(std::string_view fullPath, Access access) override;
    void listen(DryRunListener& listener) override { listener_ = &listener; }
    std::size_t recordedBytes() const override { return recordedBytes_; }

  private:
    // A handle of the dry run's own, numbered where no descriptor reaches.
    struct PlannedHandle {
        Handle handle = 0;
        std::uint16_t deviceInformation = 0;
    };
    static constexpr Handle firstPlannedHandle = 0xFF00;

    DosReply refuse(HostFailure failure);
    DosReply answer(const PlannedWrite& write, std::uint16_t deviceInformation);
    const PlannedHandle* plannedHandle(Handle handle) const;

    PosixFileServices& files_;
    DryRunListener* listener_ = nullptr;
    std::vector<PlannedHandle> planned_;
    Handle nextHandle_ = firstPlannedHandle;
    std::optional<Failure> ownFailure_;  // the last failure, where the dry run gave it
    std::size_t recordedBytes_ = 0;
};

// The facts that a check shows first: the effective user, with its name from the password
// file, and the drives that DosDrives maps or refuses.
SetupFacts setupFactsOf(const DosDrives& drives);

}  // namespace korvade::host
