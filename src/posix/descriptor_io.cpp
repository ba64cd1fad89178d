/*
 * Moves bytes through open descriptors, opens and closes them, words the causes of their failures
 * and reads directories. Calls go through wrappers that carry a value or an errno, and the
 * transfer functions turn that errno into a DOS failure, asking what the descriptor is only then.
 * Both open functions end in the same move above the standard descriptors. A directory is read
 * into one buffer of raw kernel records, which the listing's accessors later decode by byte
 * offset.
 */
#include "posix/descriptor_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "host/host_reason.h"
#include "host/joined_text.h"
#include "posix/owned_descriptor.h"

namespace korvade::host {

namespace {

// A DOS call moves at most 0FFFFh bytes.
constexpr std::size_t transferBytesMax = 0xFFFF;

// The cap also makes the casts to uint16_t in the transfers lossless: a request of 70000 bytes
// moves at most 65535.
std::size_t dosTransferBytes(std::size_t bytes) {
    return bytes > transferBytesMax ? transferBytesMax : bytes;
}

// After a write that failed with error: waits until a descriptor that would block takes
// bytes again. False when the failure is another one, or the wait fails: the bytes are
// then dropped.
bool waitUntilWritable(int fd, int error) {
    if (error != EAGAIN && error != EWOULDBLOCK) return false;
    pollfd ready{fd, POLLOUT, 0};
    // The wait has no time limit. poll also returns for an error or hang-up on the descriptor, and
    // then the caller's next write meets the real errno.
    return !retryInterrupted([&] { return ::poll(&ready, 1, -1); }).failed();
}

}  // namespace

Transfer readOnce(int fd, std::span<char> into, TargetOf targetOf) {
    const CallResult<ssize_t> got =
        retryInterrupted([&] { return ::read(fd, into.data(), dosTransferBytes(into.size())); });
    if (got.failed()) {
        return Transfer{0, translateHostError(got.error, HostCall::read, targetOf(fd)), got.error};
    }
    // A count of 0 at the end of the file is a success here, not a failure.
    return Transfer{static_cast<std::uint16_t>(got.value), std::nullopt, 0};
}

Transfer writeReportingFailures(int fd, std::span<const char> from, TargetOf targetOf) {
    const std::size_t count = dosTransferBytes(from.size());
    std::size_t written = 0;
    // An empty span makes no write call and gives 0 bytes without a failure.
    while (written < count) {
        const CallResult<ssize_t> put =
            retryInterrupted([&] { return ::write(fd, from.data() + written, count - written); });
        if (put.failed()) {
            HostFailure failure = translateHostError(put.error, HostCall::write, targetOf(fd));
            if (failure.shortWrite) {
                return Transfer{static_cast<std::uint16_t>(written), std::nullopt, put.error};
            }
            // The bytes taken before the failure are reported along with it.
            return Transfer{static_cast<std::uint16_t>(written), std::move(failure), put.error};
        }
        // A write that takes nothing would otherwise repeat forever; the short count goes back
        // with hostError 0.
        if (put.value == 0) break;
        written += static_cast<std::size_t>(put.value);
    }
    return Transfer{static_cast<std::uint16_t>(written), std::nullopt, 0};
}

int writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const CallResult<ssize_t> written =
            retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (!written.failed()) {
            if (written.value == 0) return EIO;
            // After a partial write only the rest is offered again: 4 of 10 bytes taken leaves 6.
            bytes.remove_prefix(static_cast<std::size_t>(written.value));
            continue;
        }
        if (!waitUntilWritable(fd, written.error)) return written.error;
    }
    return 0;
}

void writeLineDroppingFailures(int fd, std::string_view line) {
    static constexpr char lineFeed = '\n';
    // iovec has no const form; writev only reads through these pointers, so the casts change
    // nothing.
    std::array<iovec, 2> pieces{iovec{const_cast<char*>(line.data()), line.size()},
                                iovec{const_cast<char*>(&lineFeed), 1}};
    std::span<iovec> left(pieces);
    while (!left.empty()) {
        const CallResult<ssize_t> written = retryInterrupted(
            [&] { return ::writev(fd, left.data(), static_cast<int>(left.size())); });
        if (written.failed()) {
            if (!waitUntilWritable(fd, written.error)) return;
            continue;
        }
        if (written.value == 0) return;
        auto taken = static_cast<std::size_t>(written.value);
        // Drops the pieces taken whole, then moves into the one taken in part. For a line of 10
        // bytes, 4 taken leaves 6 and the LF; 10 taken leaves the LF alone. The >= also drops the
        // zero-length piece of an empty line.
        while (!left.empty() && taken >= left.front().iov_len) {
            taken -= left.front().iov_len;
            left = left.subspan(1);
        }
        if (!left.empty()) {
            left.front().iov_base = static_cast<char*>(left.front().iov_base) + taken;
            left.front().iov_len -= taken;
        }
    }
}

// A pipe, or a descriptor that fstat fails on, counts as a disk here, but as a character device in
// targetOfPort.
Target targetOfFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) ? Target::characterDevice
                                                            : Target::disk;
}

Target targetOfPort(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? Target::disk
                                                            : Target::characterDevice;
}

CallResult<int> openAboveStandard(const char* path, int flags, unsigned mode) {
    const CallResult<int> opened = retryInterrupted(
        [&] { return ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
    return movedAboveStandard(opened);
}

CallResult<int> openAtAboveStandard(int directory, const char* name, int flags, unsigned mode) {
    const CallResult<int> opened = retryInterrupted(
        [&] { return ::openat(directory, name, flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
    return movedAboveStandard(opened);
}

// Takes over the descriptor passed in: after a move only the returned number is open.
CallResult<int> movedAboveStandard(CallResult<int> opened) {
    constexpr int firstFree = STDERR_FILENO + 1;
    if (opened.failed() || opened.value >= firstFree) return opened;
    // The copy is made before the original is closed, since it needs an open source; it gets the
    // lowest free number from 3 up. The original is closed even when copying fails, so nothing
    // leaks.
    const CallResult<int> moved =
        callOnce([&] { return ::fcntl(opened.value, F_DUPFD_CLOEXEC, firstFree); });
    closeDescriptor(opened.value);
    return moved;
}

void OwnedDescriptor::reset() {
    if (fd_ >= 0) closeDescriptor(fd_);
    // With -1 stored, a second reset closes nothing, even if the number has since gone to another
    // file.
    fd_ = -1;
}

CallResult<int> closeDescriptor(int fd) {
    const CallResult<int> closed = callOnce([&] { return ::close(fd); });
    // Retrying after EINTR could close a descriptor that another thread has just been given under
    // the same number.
    return closed.error == EINTR ? CallResult<int>{0, 0} : closed;
}

CallResult<int> makeBlocking(int fd) {
    const CallResult<int> flags = callOnce([&] { return ::fcntl(fd, F_GETFL); });
    if (flags.failed()) return flags;
    // F_SETFL replaces the whole set of status flags, so the others, such as O_APPEND, are read
    // first and handed back.
    return callOnce([&] { return ::fcntl(fd, F_SETFL, flags.value & ~O_NONBLOCK); });
}

std::string descriptorPath(int fd) {
    const std::string link = joined({"/proc/self/fd/", std::to_string(fd)});
    std::string path(PATH_MAX, '\0');
    const CallResult<ssize_t> got =
        callOnce([&] { return ::readlink(link.c_str(), path.data(), path.size()); });
    if (got.failed() || got.value == 0) return joined({"descriptor ", std::to_string(fd)});
    // readlink writes no closing zero byte; its count alone tells where the path ends.
    path.resize(static_cast<std::size_t>(got.value));
    return path;
}

// The errno comes in as an argument because looking up the path makes a system call that may
// change the global one.
std::string descriptorCallCause(std::string_view doing, int fd, int error) {
    return joined({doing, " ", descriptorPath(fd), ": ", hostReason(error)});
}

std::string closeCause(int error) {
    return joined({"closing the file failed: ", hostReason(error),
                   " (what was written may not have reached the disk)"});
}

// Must be called while the descriptor is still open, or its path cannot be found. With an errno
// the text ends "(512 of 1024 bytes taken)", without one "the host took 512 of 1024 bytes".
std::string shortWriteCause(int fd, const Transfer& transfer, std::size_t asked) {
    const std::string took =
        joined({std::to_string(transfer.bytes), " of ", std::to_string(asked), " bytes"});
    return transfer.hostError != 0
               ? joined({"writing ", descriptorPath(fd), ": ", hostReason(transfer.hostError), " (",
                         took, " taken)"})
               : joined({"writing ", descriptorPath(fd), ": the host took ", took});
}

// The kernel's record of one entry, as getdents64(2) lays it out.
struct KernelEntry {
    std::uint64_t inode;
    std::int64_t offset;
    // The length of the whole record, name and padding included, and so the distance to the next
    // one.
    unsigned short recordBytes;
    unsigned char type;
    char name[1];  // NOLINT: the kernel's flexible name, ended by a zero byte
};

// Meant for one call per listing: a second would append its records to those already kept.
void DirectoryListing::read(int fd) {
    read_ = true;
    // One call takes a small directory whole; the next tells its end. The kernel fills
    // a block on the stack, and only the bytes it gave are kept.
    constexpr std::size_t chunkBytes = 4096;
    std::array<char, chunkBytes> chunk;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    for (;;) {
        const CallResult<ssize_t> got =
            retryInterrupted([&] { return ::getdents64(fd, chunk.data(), chunk.size()); });
        // A directory removed while it is open reads as empty.
        if (got.failed() && got.error != ENOENT) error_ = got.error;
        if (got.failed() || got.value == 0) return;
        // The kernel hands over whole records only, so blocks joined end to end still form one
        // unbroken chain.
        records_.insert(records_.end(), chunk.data(), chunk.data() + got.value);
    }
}

// The name is a view into records_, valid only while that buffer stays unchanged. at must be the
// start of a record.
DirectoryListing::Entry DirectoryListing::entryAt(std::size_t at) const {
    const char* record = records_.data() + at;
    KernelEntry head{};
    // Copies just the fixed fields before the name; sizeof would add trailing padding. Copying
    // also avoids reading the char buffer through a pointer to another type.
    std::memcpy(&head, record, offsetof(KernelEntry, name));
    return Entry{std::string_view(record + offsetof(KernelEntry, name)), head.type, head.inode};
}

// forEach adds this to its offset: records of 24 and 32 bytes put the starts at 0, 24 and 56.
std::size_t DirectoryListing::recordBytesAt(std::size_t at) const {
    unsigned short bytes = 0;
    std::memcpy(&bytes, records_.data() + at + offsetof(KernelEntry, recordBytes), sizeof bytes);
    return bytes;
}

}  // namespace korvade::host
