#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_errors.h"
#include "posix/system_call.h"

namespace korvade::host {

// What a read or write on a descriptor gave: the bytes moved, or the DOS failure.
struct Transfer {
    std::uint16_t bytes = 0;
    std::optional<HostFailure> failure;
    // The errno of the call that failed, or that ended a short write (a full disk); 0
    // when none did.
    int hostError = 0;
};

// What a descriptor is, asked only when a call has failed, since the answer depends on it.
using TargetOf = Target (*)(int fd);

// As a file on a disk sees it: only a character special file is a device.
Target targetOfFile(int fd);
// As a named device sees it: only a regular file (a redirected standard stream) is not.
Target targetOfPort(int fd);

// One read call, however few bytes it brings: a disk block costs one call.
Transfer readOnce(int fd, std::span<char> into, TargetOf targetOf);
// One DOS write: writes until every byte is taken or a call fails. A full disk ends it
// with the bytes written so far and no failure, the short count by which DOS reports
// it; every other failure is reported.
Transfer writeReportingFailures(int fd, std::span<const char> from, TargetOf targetOf);
// Bytes written whole, however often the descriptor takes only a part, is interrupted or
// would block (it waits until the descriptor takes bytes again): 0, or the errno of the
// write that failed (EIO for one that took nothing). Async-signal-safe (write and poll
// only), so the terminal guard's handlers may use it.
int writeWhole(int fd, std::string_view bytes);
// Console bytes, written whole; a failure is dropped, since the console must not stop
// the conversion.
inline void writeDroppingFailures(int fd, std::string_view bytes) {
    writeWhole(fd, bytes);
}
// A line and its LF, in the same way, handed to the host in one call as far as it takes
// them, so that lines that several runs write to one log do not mix.
void writeLineDroppingFailures(int fd, std::string_view line);

// A program started with a standard descriptor closed, where /dev/null cannot fill it,
// would give that number to the next file it opens, and console bytes meant for 0, 1 or
// 2 would land in the file. So every descriptor the host side opens is moved to 3 or
// above, close-on-exec.

// open(2), retried when interrupted; mode is for O_CREAT. The descriptor, or the errno
// of the open or of the move.
CallResult<int> openAboveStandard(const char* path, int flags, unsigned mode = 0);
// openat(2) below a directory descriptor, in the same way.
CallResult<int> openAtAboveStandard(int directory, const char* name, int flags, unsigned mode = 0);
// The descriptor that an open gave, moved to 3 or above; a failed open as it failed.
CallResult<int> movedAboveStandard(CallResult<int> opened);
// close(2), made once; an interrupted close counts as done, since the descriptor is gone.
CallResult<int> closeDescriptor(int fd);

// Descriptors are opened without waiting (a fifo without a writer, a serial line
// without carrier) and block as usual once open.
CallResult<int> makeBlocking(int fd);

// The causes of calls on an open descriptor, made only on a failure's path. The host
// tells the path of a descriptor as it stands now, so a good run keeps no path of its own
// for a failure that may never come; where it tells none, the descriptor's number.
[[gnu::cold]] std::string descriptorPath(int fd);
// What was being done ("reading", "cutting"), the descriptor's host path and the host's
// reason.
[[gnu::cold]] std::string descriptorCallCause(std::string_view doing, int fd, int error);
// A close that failed: the descriptor is gone, and its path with it.
[[gnu::cold]] std::string closeCause(int error);
// A write that took fewer bytes than asked is no failed call, but the channels raise its
// number: its reply gives a cause of its own.
[[gnu::cold]] std::string shortWriteCause(int fd, const Transfer& transfer, std::size_t asked);

// The entries of a directory, read once from its descriptor by getdents64(2) and kept, so
// that every later lookup in the directory asks the kept listing and the directory is read
// once in a run. The records are kept as the kernel gave them: a board's directory can
// hold many entries, and a lookup looks at most of them by their first byte alone.
class DirectoryListing {
  public:
    struct Entry {
        std::string_view name;
        unsigned char type = 0;  // d_type: DT_DIR, DT_LNK, DT_UNKNOWN ...
        std::uint64_t inode = 0;
    };

    // Reads every entry of the directory open as fd, which stays the caller's; the errno
    // of a read that failed is kept, and the entries before it with it.
    void read(int fd);
    bool wasRead() const { return read_; }
    // The errno of the read that failed, or 0.
    int error() const { return error_; }

    // Calls visit for each entry, "." and ".." among them, in the kernel's order, until
    // it returns false.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (std::size_t at = 0; at < records_.size();) {
            const Entry entry = entryAt(at);
            at += recordBytesAt(at);
            if (!visit(entry)) return;
        }
    }

  private:
    Entry entryAt(std::size_t at) const;
    std::size_t recordBytesAt(std::size_t at) const;

    std::vector<char> records_;
    bool read_ = false;
    int error_ = 0;
};

}  // namespace korvade::host
