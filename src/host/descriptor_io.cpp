/*
 * Wraps the POSIX descriptor calls so that a signal does not pass for a failure and errno survives
 * the cleanup. Reads and counted writes return a Transfer, whose failure is translated from errno
 * together with the kind of object that the caller's objectOf finds behind the descriptor. Opens
 * go through moveAboveStandard, which keeps new descriptors off 0, 1 and 2.
 */
#include "host/descriptor_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace korvade::host {

namespace {

// A DOS call moves at most 0FFFFh bytes.
constexpr std::size_t transferBytesMax = 0xFFFF;

// Keeps a count within the 16 bits of a Transfer: 70000 bytes become 65535, and the caller must
// send the rest in another call.
std::size_t dosCount(std::size_t bytes) {
    return bytes > transferBytesMax ? transferBytesMax : bytes;
}

}  // namespace

Transfer readOnce(int fd, std::span<char> into, ObjectOf objectOf) {
    for (;;) {
        const ssize_t got = ::read(fd, into.data(), dosCount(into.size()));
        if (got >= 0) return Transfer{static_cast<std::uint16_t>(got), std::nullopt};
        if (errno == EINTR) continue;
        // Copied first, since objectOf may make a system call that overwrites errno.
        const int error = errno;
        return Transfer{0, translateHostError(error, HostCall::read, objectOf(fd))};
    }
}

Transfer writeAll(int fd, std::span<const char> from, ObjectOf objectOf) {
    const std::size_t count = dosCount(from.size());
    std::size_t written = 0;
    while (written < count) {
        const ssize_t put = ::write(fd, from.data() + written, count - written);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
            continue;
        }
        if (put == 0) break;
        if (errno == EINTR) continue;
        const int error = errno;
        const HostFailure failure = translateHostError(error, HostCall::write, objectOf(fd));
        // A failure marked as a short write ends like a write of 0 bytes: no failure is returned,
        // and only a count below the one asked for shows it.
        if (failure.shortWrite) break;
        return Transfer{static_cast<std::uint16_t>(written), failure};
    }
    return Transfer{static_cast<std::uint16_t>(written), std::nullopt};
}

void writeEverything(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full non-blocking descriptor is waited on without a time limit, then the write is
            // tried again.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
        } else {
            return;
        }
    }
}

HostObject objectOfFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) ? HostObject::characterDevice
                                                            : HostObject::disk;
}

HostObject objectOfPort(int fd) {
    struct stat info {};
    // A failed fstat counts as a character device here, but as a disk in objectOfFile.
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? HostObject::disk
                                                            : HostObject::characterDevice;
}

int moveAboveStandard(int fd) {
    constexpr int firstFree = STDERR_FILENO + 1;
    // A negative descriptor passes through with errno untouched.
    if (fd < 0 || fd >= firstFree) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, firstFree);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

int openAboveStandard(const char* path, int flags, unsigned mode) {
    for (;;) {
        const int fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd != -1) return moveAboveStandard(fd);
        if (errno != EINTR) return -1;
    }
}

DIR* openDirectoryListing(const char* path) {
    const int fd = openAboveStandard(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd == -1) return nullptr;
    // On success the listing owns the descriptor, and closedir closes it.
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return listing;
}

bool makeBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

}  // namespace korvade::host
