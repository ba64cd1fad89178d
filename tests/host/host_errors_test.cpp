/*
 * Checks how a failed host call, given as an errno value, becomes the answer a DOS program sees,
 * and how it is worded for people. translateHostError weighs the errno together with the call that
 * failed and the kind of target, and yields one of three outcomes: a DOS error code, a critical
 * error, or a short write. The table holds one row per combination, and a single loop checks each
 * row. hostReason is tested separately, since its text depends on the errno alone.
 */
#include "host/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "host/host_reason.h"

namespace korvade::host {
namespace {

constexpr Target disk = Target::disk;
constexpr Target device = Target::characterDevice;

struct ErrnoCase {
    const char* name;
    int errorNumber;
    HostCall call;
    Target target;
    // What the call itself reports. It can be coarser than extendedError: a lock held elsewhere
    // gives 5 here and 0x20 there, a full disk at create 5 and 0x52.
    std::uint16_t code;  // 0: none (a short write or a critical error)
    // For a critical error this is 0x13 plus the critical code, so out of paper gives 0x13 + 0x09
    // = 0x1C. Rows with a short write leave it at 0, and it is not compared.
    std::uint16_t extendedError;
    // Names the target as well as the critical code, so the same EIO expects a different value for
    // a disk than for a device.
    std::optional<CriticalError> fault;
    bool shortWrite;
};

constexpr std::optional<CriticalError> none = std::nullopt;

// One errno can need several rows. ENOSPC is error 5 when creating on a disk, a short write when
// writing to a disk, and out of paper when writing to a device. ENOENT is 2 at open but 3 at
// create or in a directory lookup, where a directory is what is missing. On Linux EWOULDBLOCK and
// EAGAIN are the same number, so only the call separates a refused lock (0x20) from a read of a
// locked region (0x21).
TEST(TranslateHostError, GivesTheDosAnswer) {
    const ErrnoCase cases[] = {
        {"missing directory component", ENOENT, HostCall::directoryLookup, disk, 3, 3, none, false},
        {"missing file at open", ENOENT, HostCall::open, disk, 2, 2, none, false},
        {"directory gone at create", ENOENT, HostCall::create, disk, 3, 3, none, false},
        {"not a directory", ENOTDIR, HostCall::open, disk, 3, 3, none, false},
        {"access", EACCES, HostCall::open, disk, 5, 5, none, false},
        {"permission", EPERM, HostCall::create, disk, 5, 5, none, false},
        {"is a directory", EISDIR, HostCall::open, disk, 5, 5, none, false},
        {"name taken at create", EEXIST, HostCall::create, disk, 0x50, 0x50, none, false},
        {"no descriptor left", EMFILE, HostCall::open, disk, 4, 4, none, false},
        {"no file left in the system", ENFILE, HostCall::create, disk, 4, 4, none, false},
        {"lock held elsewhere", EWOULDBLOCK, HostCall::lock, disk, 5, 0x20, none, false},
        {"disk full at create", ENOSPC, HostCall::create, disk, 5, 0x52, none, false},
        {"quota at create", EDQUOT, HostCall::create, disk, 5, 0x52, none, false},
        {"disk full at write", ENOSPC, HostCall::write, disk, 0, 0, none, true},
        {"quota at write", EDQUOT, HostCall::write, disk, 0, 0, none, true},
        {"file-size limit at write", EFBIG, HostCall::write, disk, 0, 0, none, true},
        {"printer out of paper", ENOSPC, HostCall::write, device, 0, 0x13 + 0x09,
         CriticalError{critical::outOfPaper, device}, false},
        {"read-only file system", EROFS, HostCall::create, disk, 0, 0x13 + 0x00,
         CriticalError{critical::writeProtected, disk}, false},
        {"input/output error on a disk", EIO, HostCall::read, disk, 0, 0x13 + 0x0C,
         CriticalError{critical::generalFailure, disk}, false},
        {"input/output error on a device", EIO, HostCall::write, device, 0, 0x13 + 0x0C,
         CriticalError{critical::generalFailure, device}, false},
        {"no such device address", ENXIO, HostCall::open, device, 0, 0x13 + 0x01,
         CriticalError{critical::unknownUnit, device}, false},
        {"no such device", ENODEV, HostCall::open, disk, 0, 0x13 + 0x01,
         CriticalError{critical::unknownUnit, disk}, false},
        {"no medium", ENOMEDIUM, HostCall::open, disk, 0, 0x13 + 0x02,
         CriticalError{critical::notReady, disk}, false},
        {"wrong medium", EMEDIUMTYPE, HostCall::read, disk, 0, 0x13 + 0x07,
         CriticalError{critical::mediaTypeUnknown, disk}, false},
        {"device would block", EAGAIN, HostCall::write, device, 0, 0x13 + 0x02,
         CriticalError{critical::notReady, device}, false},
        {"device timed out", ETIMEDOUT, HostCall::read, device, 0, 0x13 + 0x02,
         CriticalError{critical::notReady, device}, false},
        {"locked region of a disk file", EAGAIN, HostCall::read, disk, 5, 0x21, none, false},
        {"reader gone", EPIPE, HostCall::write, device, 0, 0x13 + 0x0A,
         CriticalError{critical::writeFault, device}, false},
        {"bad descriptor", EBADF, HostCall::close, disk, 6, 6, none, false},
        {"anything else", EINVAL, HostCall::write, disk, 5, 5, none, false},
    };
    for (const ErrnoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HostFailure failure = translateHostError(c.errorNumber, c.call, c.target);
        EXPECT_EQ(failure.shortWrite, c.shortWrite);
        EXPECT_EQ(failure.reply.error, c.code);
        EXPECT_EQ(failure.reply.critical, c.fault);
        // A short write has neither an error code nor a critical error, so there is no failure to
        // look up afterwards.
        if (!c.shortWrite) {
            // Critical errors carry error code 0, so ok() has to take the critical part into
            // account and not just the code.
            EXPECT_FALSE(failure.reply.ok());
            EXPECT_EQ(failure.lastFailure.extendedError, c.extendedError);
        }
    }
}

// The words a sysop searches for, the same on every board whatever its locale.
TEST(HostReason, IsTheCLocaleTextOfTheErrno) {
    EXPECT_EQ(hostReason(EACCES), "Permission denied");
    EXPECT_EQ(hostReason(EROFS), "Read-only file system");
    EXPECT_EQ(hostReason(ENOSPC), "No space left on device");
    EXPECT_EQ(hostReason(EMFILE), "Too many open files");
    EXPECT_EQ(hostReason(ENOENT), "No such file or directory");
    // 0x7FFF is 32767, a number with no errno text of its own, so the result falls back to the
    // decimal number.
    EXPECT_EQ(hostReason(0x7FFF), "error 32767");
}

}  // namespace
}  // namespace korvade::host
