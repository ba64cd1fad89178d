#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/descriptor_io.h"
#include "host/dos_drives.h"
#include "host/dos_name_rules.h"
#include "host/file_services.h"
#include "host/host_errors.h"
#include "host/host_lookup.h"
#include "host/read_deadline.h"
#include "host/sharing_locks.h"
#include "host/signal_hold.h"

struct stat;

namespace korvade::host {

// A regular file that nobody may write: the host's form of the DOS read-only attribute.
bool isReadOnlyFile(const struct stat& info);

// What an open may go through, judged from the entry as lstat(2) saw it, or stat(2) where
// the lookup followed a link: no directory and no block device, which a name must never
// reach (a disk read as the caller file would copy its bytes into the door file); no
// link, which the lookup has followed where the rule lets it; and for writing only a
// regular file that may be written and has no other name, whose file the write would
// change under that name too, or a character device such as /dev/null or a terminal,
// never a FIFO or a socket.
bool mayOpen(const struct stat& info, bool forWriting);

// Why mayOpen refused an entry, in words for the sysop: reading a block device or a link
// that the lookup did not see, writing a file with a second name, an entry whose kind
// changed after the look, and every other kind (a directory, a read-only file, a FIFO, a
// socket, a link for writing) with what it is.
std::string refusalCause(const struct stat& info, bool forWriting, bool throughLink,
                         const std::string& hostPath);

// How the lookup finds the name of a file opened with an access code.
Intent intentOf(Access access);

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

    // Reading is bounded by the deadline, which the device ports share, and a refused
    // lock is tried again by the time that its clock tells. A file that is created gets
    // the host name that caseKept gives it, or else its name in lower case.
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
    DosReply write(Handle handle, std::span<const char> from) override;
    DosReply deviceInformation(Handle handle) override;
    DosReply setDeviceInformation(Handle handle, std::uint16_t information) override;
    std::optional<std::uint16_t> extendedError() override;
    std::string failureCause() override;
    void resetDisks() override;
    void boundReading(std::chrono::milliseconds within, std::string_view reading) override;
    std::span<const std::string> notices() override;

    // The warnings of the environment that mapped the drives.
    const std::vector<std::string>& warnings() const { return lookup_.warnings(); }

  private:
    // Keeps the code for function 59h and the cause for failureCause, and passes the
    // reply on.
    DosReply remember(DosReply reply, std::uint16_t extendedError, std::string cause);
    DosReply remember(HostFailure failure) {
        return remember(failure.reply, failure.extendedError, std::move(failure.cause));
    }
    DosReply fail(std::uint16_t code, std::string cause = {}) {
        return remember(DosReply::failure(code), code, std::move(cause));
    }
    // Translates errno of a failed host call and keeps its extended code and cause.
    DosReply failOnHost(int errorNumber, HostCall call, Target target, std::string cause);
    // As failOnHost, and the file system of the path, or of the handle written, is the
    // one a disk reset flushes.
    DosReply failOnPath(int errorNumber, HostCall call, Target target, const std::string& hostPath,
                        std::string cause);
    // The refusals of an open or a create, each with its cause: a file missing for
    // reading, a name that ends in a separator, a host call refused (with who asked, for
    // a permission refusal), an entry of a kind that may not be opened so, an entry that
    // changed between the look and the open.
    [[gnu::cold]] DosReply failMissing(std::string_view fullPath, const Resolved& missing,
                                       Intent intent);
    [[gnu::cold]] DosReply failNoName(std::uint16_t code);
    [[gnu::cold]] DosReply failRefused(int errorNumber, HostCall call, Target target,
                                       const std::string& hostPath, std::string_view doing);
    [[gnu::cold]] DosReply failChanged(const std::string& hostPath, std::string_view change);
    // The failures of calls on an open handle, each with its cause: what was being done
    // ("reading", "cutting"), the handle's host path and the host's reason. Made only on a
    // failure path, and kept out of the calls' own code.
    [[gnu::cold]] DosReply failOnWrite(int errorNumber, Handle handle, std::string_view doing);
    [[gnu::cold]] DosReply failOnHandle(int errorNumber, HostCall call, Handle handle,
                                        std::string_view doing);
    [[gnu::cold]] DosReply failOnTransfer(Transfer transfer, Handle handle, std::string_view doing);
    [[gnu::cold]] DosReply failOnClose(int errorNumber);
    // The notice of an existing file opened for writing under a host name that is not
    // the one a create gives it.
    void noteNameDoorKitsMiss(std::string_view fullPath, const std::string& hostPath);
    [[gnu::cold]] void noteShortWrite(Handle handle, const Transfer& transfer, std::size_t asked);

    // Only a regular file takes part in the sharing, so a handle handed over with a
    // sharing mode is a regular file's.
    enum class Sharing : std::uint8_t { none, shared, exclusive };
    // What a lock that another holder has taken answers: the sharing violation of an
    // open; for a create, the name taken (50h), since the holder has opened the file that
    // the create made an instant before, and has it as if it had made it.
    enum class Refusal : std::uint8_t { sharingViolation, nameTaken };
    // The common end of open and create: the sharing locks taken, and the descriptor
    // handed over as a DOS handle, which its 16 bits must hold. A lock refused for good
    // gives its cause, which names hostPath.
    DosReply handOver(int fd, std::uint8_t drive, Sharing sharing, Refusal refusal,
                      const std::string& hostPath);

    // What the services keep of a handle they handed over: the drive it was opened
    // through, which its device information tells, and whether it is a regular file. A
    // regular file stays one while it is open: its handle needs no fstat(2) to tell the
    // device information or whether a write of no bytes cuts it. The bytes read tell the
    // cause of a read past the bound whether a FIFO's writer wrote at all.
    struct OpenFile {
        Handle handle = 0;
        std::uint8_t drive = 0;  // 0 for A
        bool regularFile = false;
        std::uint64_t bytesRead = 0;
    };
    const OpenFile* openFileOf(Handle handle) const;
    OpenFile* openFileOf(Handle handle);
    // The host path of an open handle, for a cause; its number where the host tells none.
    static std::string pathOf(Handle handle);
    bool isRegularFile(Handle handle) const;
    void forgetOpenFile(Handle handle);
    // The signals are held from the first cut until the last cut handle is closed. A file
    // that the create makes is as empty as a cut one until it is closed: its hold begins
    // before it is made, and its handle keeps it.
    void beginCut(Handle handle);
    void endCut(Handle handle);
    class CreateHold {
      public:
        explicit CreateHold(PosixFileServices& files);
        CreateHold(const CreateHold&) = delete;
        CreateHold& operator=(const CreateHold&) = delete;
        ~CreateHold();
        // The create's reply; a handle it gives keeps the hold as a cut handle.
        DosReply keptBy(DosReply reply);

      private:
        PosixFileServices& files_;
        bool began_ = false;  // this create began the hold
        bool kept_ = false;
    };

    HostLookup lookup_;
    ReadDeadline& readDeadline_;
    std::uint16_t lastError_ = 0;
    std::string lastCause_;
    std::vector<Handle> cutHandles_;
    SignalHold signalHold_;
    int failedHandle_ = -1;        // the handle of the last failed write, or -1
    std::string failedDirectory_;  // the directory of the last failed open or create
    std::vector<OpenFile> openFiles_;
    std::vector<std::string> notices_;
};

}  // namespace korvade::host
