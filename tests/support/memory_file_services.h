#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/dos_name_rules.h"
#include "host/dry_run.h"
#include "host/file_services.h"
#include "host/host_errors.h"

namespace korvade::testing {

enum class DosCall : std::uint8_t {
    currentDrive,
    currentDirectory,
    open,
    create,
    close,
    read,
    write,
    deviceInformation,
    setDeviceInformation,
    resetDisks,
    boundReading,
};

// A failure to hand out instead of a call's real result. Every test builds one the same
// way: failureOf or shortWriteOf, then what sets it apart, as in
//   failureOf(DosCall::write, DosReply::failure(5), doorPath).reporting(0x21).afterSkipping(1)
//   failureOf(DosCall::open, DosReply::failure(5), doorPath).because("Permission denied")
struct InjectedFailure {
    DosCall call = DosCall::open;
    std::string path;  // full path the call concerns (for handle calls, the path the
                       // handle was opened on; for currentDirectory, the drive as "D:");
                       // empty matches every path
    int skip = 0;      // matching calls that still succeed before this one fails
    host::DosReply reply = host::DosReply::failure(host::dos::accessDenied);
    std::optional<std::uint16_t> extendedError;  // what function 59h says afterwards
    // For write only: take this many bytes and report success (a short write) instead
    // of failing with reply.
    std::optional<std::uint16_t> shortWriteBytes;
    int times = 1;      // matching calls that fail once the skip is used up; 0: every one
    std::string cause;  // the cause lastFailure gives afterwards (a short write: its reply)

    // The cause is this, as the host would put the failure in words.
    InjectedFailure because(std::string text) const {
        InjectedFailure failure = *this;
        failure.cause = std::move(text);
        return failure;
    }
    // Function 59h says this afterwards (nothing: what the failed call gives).
    InjectedFailure reporting(std::optional<std::uint16_t> code) const {
        InjectedFailure failure = *this;
        failure.extendedError = code;
        return failure;
    }
    // This many matching calls still succeed first.
    InjectedFailure afterSkipping(int calls) const {
        InjectedFailure failure = *this;
        failure.skip = calls;
        return failure;
    }
    // Every matching call fails, not only the first.
    InjectedFailure everyTime() const {
        InjectedFailure failure = *this;
        failure.times = 0;
        return failure;
    }
};

// A call that fails with a reply, on one path or on every path.
inline InjectedFailure failureOf(DosCall call, host::DosReply reply, std::string path = {}) {
    InjectedFailure failure;
    failure.call = call;
    failure.reply = reply;
    failure.path = std::move(path);
    return failure;
}
// A write that takes only this many bytes and reports success.
inline InjectedFailure shortWriteOf(std::uint16_t bytesTaken, std::string path = {}) {
    InjectedFailure failure;
    failure.call = DosCall::write;
    failure.shortWriteBytes = bytesTaken;
    failure.path = std::move(path);
    return failure;
}

// An in-memory DOS drive C: (and any other drives a test adds), with every call logged
// and any call made to fail. Paths are the full paths the channels hand over, matched
// byte for byte except that `/` counts as `\`.
//
// It behaves as the host's file system does: open and create need every directory of
// the path (missing directory: 3, missing file: 2); a directory or a read-only file
// refuses write access (5); a file added with a long host name answers only to an open
// that takes 8.3 names; create makes only a new file, under the host's name for it,
// and refuses a name that exists with 50h, leaving it as it is (the channel then opens
// it and cuts it at the first write-out); a write of 0 bytes cuts the file at the
// handle's position; a close releases the handle even when it fails. Function 59h gives
// the code of the last failed call, 13h plus the code for a critical error, unless a
// failure says otherwise; the cause beside it is that of the injected failure that came
// last (the empty text after a failure of the double's own), and a short write gives its
// injected cause in its reply.
//
// In the recorded-writes mode it is the dry run of a check: an open for writing and a
// create change nothing and are not logged as calls; each is judged as the drive's own
// open and create would judge it, by what a test sets here that the drive cannot hold
// (an entry of another kind, a refusal of the right to write, a lock, a file that cannot
// be opened for reading), and answered with a handle of the double's own, whose writes
// and close are recorded. Those judgements are logged in plannedCalls.
class MemoryFileServices : public host::DryRunServices {
  public:
    // A file that is created gets the host name that caseKept gives it, or else its name
    // in lower case, as on the host.
    explicit MemoryFileServices(host::CaseKeptName caseKept = nullptr);

    // Opens for writing and creates are planned from now on, as a check's dry run plans
    // them.
    void recordWrites() { recordWrites_ = true; }
    // A file of the drive is this kind of entry on the host.
    void setType(std::string fullPath, host::EntryType type);
    // faccessat refuses the file, or for a missing file its directory, with this answer.
    void refuseWriting(std::string fullPath, host::HostFailure answer);
    // Another process holds a lock on the file that refuses an exclusive one.
    void holdLock(std::string fullPath, host::HostFailure answer);
    // The file cannot be opened for reading, for this reason.
    void refuseReading(std::string fullPath, std::string reason);
    // The directory has this name on the host, a long one whose 8.3 form its DOS name is
    // (C:\\DOORS\\TRADEWAR.S as tradewars): host paths through it hold the host name.
    void nameOnHost(std::string directory, std::string hostName);
    // The file was last written this long ago.
    void setAge(std::string fullPath, std::chrono::seconds age);
    // The host directory that is a drive's root, in host paths of the plans ("/srv/bbs"
    // for C:, "/d" for D:, ... unless set).
    void setHostRoot(char letter, std::string root);
    // One line per judgement of the dry run, such as "look C:\DOORS\DORINFO1.DEF 1",
    // "writeAccess C:\..." or "locks C:\...".
    std::vector<std::string> plannedCalls;

    void addDirectory(std::string fullPath);  // e.g. "C:\\BOARD"; parents are added too
    void addFile(std::string fullPath, std::string bytes, bool readOnly = false);
    // A file whose host name differs from its DOS name in case alone (dorinfo1.def, as a
    // create makes it), found by its DOS name as any file is.
    void addFileUnderHostName(std::string fullPath, std::string hostName, std::string bytes);
    // A file whose host name is long (callinfo.bbs~, node1.conf), reached by the DOS name
    // given, its 8.3 form, only as the host reaches it: by an open with
    // Access::readOnlyShortNameToo or readOnlyCutName. Any other open finds no file, and a create
    // makes a new one under the name, which answers from then on.
    void addFileWithLongHostName(std::string fullPath, std::string hostName, std::string bytes);
    // A name the file system resolves to a character device (function 4400h says 0x80).
    // Reads take the bytes given here; writes are appended to them.
    void addDevice(std::string fullPath, std::uint16_t deviceInformation, std::string bytes = {});
    void setCurrentDrive(std::uint8_t drive);  // 0 = A
    // Also makes the drive exist; the directory is given without a leading backslash.
    void setCurrentDirectory(std::uint8_t driveNumber, std::string directory);  // 1 = A
    void setExtendedErrorOffered(bool offered);
    void inject(InjectedFailure failure);
    // Simulated time: each read of the file takes this long (a slow device, a FIFO whose
    // writer is slow or never comes: forEver). Once reading is bounded, a read that would
    // end past the deadline fails at the deadline as the host's does, as a character
    // device that is not ready.
    void setReadTime(std::string fullPath, std::chrono::milliseconds perRead);
    static constexpr std::chrono::milliseconds forEver = std::chrono::hours(1'000'000);
    // The simulated time that the reads have taken so far.
    std::chrono::milliseconds elapsed() const { return elapsed_; }

    bool exists(std::string_view fullPath) const;
    // What a full path names on the drive, for the doubles of the other host services.
    enum class Entry : std::uint8_t { none, directory, file, readOnlyFile, device, noDirectory };
    Entry entryAt(std::string_view fullPath) const;  // noDirectory: its directory is missing
    // The name a file has on the host: for one a create made, what the host's rule for
    // created names gives its DOS name (dorinfo1.def; dorinfoA.def with the door file's
    // case-kept names); for one a test added, the last component as given. Nothing when
    // there is no such file.
    std::optional<std::string> hostNameOf(std::string_view fullPath) const;
    // The host name that a create gives a file of the DOS name.
    std::string createdHostName(std::string_view dosName) const {
        return host::createdHostName(dosName, caseKept_);
    }
    // The bytes of a file, or nothing when there is no such file.
    std::optional<std::string> contents(std::string_view fullPath) const;
    std::size_t openHandleCount() const;
    // One line per call, such as "open C:\\BOARD\\CALLINFO.BBS 0" or "write 3 512".
    const std::vector<std::string>& callLog() const { return log_; }
    int countCalls(DosCall call) const;
    // Room in the log for this many calls, so that logging allocates nothing for a while
    // (for tests that make allocations fail).
    void reserveLog(std::size_t calls);

    std::uint8_t currentDrive() override;
    host::DirectoryReply currentDirectory(std::uint8_t driveNumber) override;
    host::DosReply open(std::string_view fullPath, host::Access access) override;
    host::DosReply create(std::string_view fullPath, std::uint16_t attributes) override;
    host::DosReply close(host::Handle handle) override;
    host::DosReply read(host::Handle handle, std::span<char> into) override;
    host::WriteReply write(host::Handle handle, std::span<const char> from) override;
    host::DosReply deviceInformation(host::Handle handle) override;
    host::DosReply setDeviceInformation(host::Handle handle, std::uint16_t information) override;
    host::Failure lastFailure() override;
    void resetDisks() override;
    void boundReading(std::chrono::milliseconds within, std::string_view reading) override;
    // As the host's: an existing file opened for writing under a host name other than the
    // one a create gives it (a test's DORINFO1.DEF, where a create makes dorinfo1.def)
    // gives a notice that names both.
    std::span<const std::string> notices() override;

    host::PlannedEntry plan(std::string_view fullPath, host::Access access) override;
    void listen(host::DryRunListener& listener) override { listener_ = &listener; }
    std::size_t recordedBytes() const override { return recordedBytes_; }

  private:
    struct Node {
        std::string bytes;
        bool readOnly = false;
        std::optional<std::uint16_t> deviceInformation;
        std::string hostName;
        bool shortNameOnly = false;  // answers only to an open that takes 8.3 names
        std::chrono::milliseconds readTime{0};
    };
    struct OpenFile {
        std::string path;
        std::size_t position = 0;
        bool canRead = false;
        bool canWrite = false;
    };

    // A short write takes its bytes and its cause from the failure.
    struct ShortWrite {
        std::uint16_t bytes = 0;
        std::string cause;
    };
    std::optional<host::DosReply> injected(DosCall call, std::string_view path,
                                           std::optional<ShortWrite>* shortWrite = nullptr);
    void logCall(DosCall call, std::string line);
    host::DosReply fail(std::uint16_t code);
    std::optional<host::DosReply> missingPath(const std::string& path) const;
    std::string handlePath(host::Handle handle) const;
    std::string hostPathOf(const std::string& path, bool missing) const;
    host::EntryType typeOf(const std::string& path, Entry entry) const;
    host::DosReply refuse(const host::HostFailure& failure);
    host::DosReply planOpenForWriting(const std::string& path);
    host::DosReply planCreate(const std::string& path);
    host::DosReply answerPlanned(const host::PlannedWrite& write, std::uint16_t information);

    host::CaseKeptName caseKept_ = nullptr;
    std::map<std::string, Node, std::less<>> files_;
    std::set<std::string, std::less<>> directories_;
    std::map<std::uint8_t, std::string> currentDirectories_;
    std::map<host::Handle, OpenFile> handles_;
    std::vector<InjectedFailure> failures_;
    std::vector<std::string> log_;
    std::vector<DosCall> calls_;
    std::vector<std::string> notices_;
    std::uint8_t currentDrive_ = 2;
    bool extendedOffered_ = true;
    std::uint16_t lastExtended_ = 0;
    std::string lastCause_;
    host::Handle nextHandle_ = 5;
    bool recordWrites_ = false;
    host::DryRunListener* listener_ = nullptr;
    std::map<std::string, host::EntryType, std::less<>> types_;
    std::map<std::string, host::HostFailure, std::less<>> writeRefusals_;
    std::map<std::string, host::HostFailure, std::less<>> locks_;
    std::map<std::string, std::string, std::less<>> readRefusals_;
    std::map<char, std::string> hostRoots_{{'C', "/srv/bbs"}};
    std::map<std::string, std::string, std::less<>> hostNames_;
    std::map<std::string, std::chrono::seconds, std::less<>> ages_;
    std::map<host::Handle, std::uint16_t> plannedHandles_;  // with their device information
    std::size_t recordedBytes_ = 0;
    std::chrono::milliseconds elapsed_{0};
    std::optional<std::chrono::milliseconds> readDeadline_;
};

}  // namespace korvade::testing
