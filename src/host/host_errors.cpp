#include "host/host_errors.h"

#include <array>
#include <cerrno>

namespace korvade::host {

namespace {

using CallSet = std::uint8_t;

constexpr CallSet callBit(HostCall call) {
    return static_cast<CallSet>(1U << static_cast<unsigned>(call));
}
constexpr CallSet anyCall = 0xFF;

enum class ObjectMatch : std::uint8_t { any, disk, characterDevice };

// Where a critical error is reported: on the disk, on a character device, or on
// whatever the failing call concerned.
enum class FaultOn : std::uint8_t { disk, characterDevice, object };

enum class Kind : std::uint8_t { code, critical, shortWrite };

struct Outcome {
    Kind kind = Kind::code;
    std::uint16_t code = dos::accessDenied;
    std::uint16_t extendedError = 0;  // 0: the code itself
    std::uint8_t criticalCode = critical::generalFailure;
    FaultOn faultOn = FaultOn::object;
};

constexpr Outcome code(std::uint16_t value, std::uint16_t extendedError = 0) {
    return Outcome{Kind::code, value, extendedError, critical::generalFailure, FaultOn::object};
}
constexpr Outcome fault(std::uint8_t criticalCode, FaultOn faultOn) {
    return Outcome{Kind::critical, 0, 0, criticalCode, faultOn};
}
constexpr Outcome shortWrite() {
    return Outcome{Kind::shortWrite, 0, 0, critical::generalFailure, FaultOn::object};
}

struct Row {
    int errorNumber = 0;
    CallSet calls = anyCall;
    ObjectMatch object = ObjectMatch::any;
    Outcome outcome{};
};

// DOS reports a critical error to function 59h as 13h plus the condition's code.
constexpr std::uint16_t criticalExtendedBase = 0x13;
constexpr std::uint16_t invalidHandle = 6;

// The first row that matches decides.
constexpr std::array rows{
    // A missing name is "file not found" only when it is the last component; the
    // create of a missing file fails on ENOENT only when its directory went away.
    Row{ENOENT, callBit(HostCall::directoryLookup) | callBit(HostCall::create), ObjectMatch::any,
        code(dos::pathNotFound)},
    Row{ENOENT, anyCall, ObjectMatch::any, code(dos::fileNotFound)},
    Row{ENOTDIR, anyCall, ObjectMatch::any, code(dos::pathNotFound)},
    Row{ENAMETOOLONG, anyCall, ObjectMatch::any, code(dos::pathNotFound)},
    Row{ELOOP, anyCall, ObjectMatch::any, code(dos::pathNotFound)},
    Row{EACCES, anyCall, ObjectMatch::any, code(dos::accessDenied)},
    Row{EPERM, anyCall, ObjectMatch::any, code(dos::accessDenied)},
    Row{EISDIR, anyCall, ObjectMatch::any, code(dos::accessDenied)},
    Row{ETXTBSY, anyCall, ObjectMatch::any, code(dos::accessDenied)},
    // The exclusive create found the name taken.
    Row{EEXIST, anyCall, ObjectMatch::any, code(dos::fileExists)},
    Row{EMFILE, anyCall, ObjectMatch::any, code(dos::tooManyOpenFiles)},
    Row{ENFILE, anyCall, ObjectMatch::any, code(dos::tooManyOpenFiles)},
    // Another holder of a flock(2) lock is DOS's sharing violation.
    Row{EWOULDBLOCK, callBit(HostCall::lock), ObjectMatch::any,
        code(dos::accessDenied, dos::sharingViolation)},
    // A full disk at create is a directory that takes no more entries.
    Row{ENOSPC, callBit(HostCall::create), ObjectMatch::any,
        code(dos::accessDenied, dos::cannotMakeDirectoryEntry)},
    Row{EDQUOT, callBit(HostCall::create), ObjectMatch::any,
        code(dos::accessDenied, dos::cannotMakeDirectoryEntry)},
    // The Linux printer driver says ENOSPC when the paper runs out.
    Row{ENOSPC, callBit(HostCall::write), ObjectMatch::characterDevice,
        fault(critical::outOfPaper, FaultOn::characterDevice)},
    // DOS reports a full disk as a write that took fewer bytes than asked.
    Row{ENOSPC, callBit(HostCall::write), ObjectMatch::any, shortWrite()},
    Row{EDQUOT, callBit(HostCall::write), ObjectMatch::any, shortWrite()},
    Row{EFBIG, callBit(HostCall::write), ObjectMatch::any, shortWrite()},
    Row{EROFS, anyCall, ObjectMatch::any, fault(critical::writeProtected, FaultOn::disk)},
    Row{EIO, anyCall, ObjectMatch::any, fault(critical::generalFailure, FaultOn::object)},
    Row{ENXIO, anyCall, ObjectMatch::any, fault(critical::unknownUnit, FaultOn::object)},
    Row{ENODEV, anyCall, ObjectMatch::any, fault(critical::unknownUnit, FaultOn::object)},
    Row{ENOMEDIUM, anyCall, ObjectMatch::any, fault(critical::notReady, FaultOn::disk)},
    Row{EMEDIUMTYPE, anyCall, ObjectMatch::any, fault(critical::mediaTypeUnknown, FaultOn::disk)},
    Row{EAGAIN, anyCall, ObjectMatch::characterDevice,
        fault(critical::notReady, FaultOn::characterDevice)},
    Row{ETIMEDOUT, anyCall, ObjectMatch::characterDevice,
        fault(critical::notReady, FaultOn::characterDevice)},
    // On a disk file EAGAIN means a region that another process keeps locked.
    Row{EAGAIN, anyCall, ObjectMatch::disk, code(dos::accessDenied, dos::lockViolation)},
    Row{ETIMEDOUT, anyCall, ObjectMatch::disk, fault(critical::notReady, FaultOn::disk)},
    // The reader of a pipe or socket went away.
    Row{EPIPE, anyCall, ObjectMatch::any, fault(critical::writeFault, FaultOn::object)},
    Row{EBADF, anyCall, ObjectMatch::any, code(invalidHandle)},
};

bool matches(const Row& row, int errorNumber, HostCall call, HostObject object) {
    if (row.errorNumber != errorNumber || (row.calls & callBit(call)) == 0) return false;
    switch (row.object) {
        case ObjectMatch::any:
            return true;
        case ObjectMatch::disk:
            return object == HostObject::disk;
        case ObjectMatch::characterDevice:
            return object == HostObject::characterDevice;
    }
    return false;
}

HostFailure answer(const Outcome& outcome, HostObject object) {
    switch (outcome.kind) {
        case Kind::shortWrite:
            return HostFailure{DosReply::success(), 0, true};
        case Kind::critical: {
            const bool onDevice =
                outcome.faultOn == FaultOn::characterDevice ||
                (outcome.faultOn == FaultOn::object && object == HostObject::characterDevice);
            return HostFailure{
                DosReply::fault(CriticalError{outcome.criticalCode, onDevice}),
                static_cast<std::uint16_t>(criticalExtendedBase + outcome.criticalCode), false};
        }
        case Kind::code:
            break;
    }
    const std::uint16_t extended =
        outcome.extendedError != 0 ? outcome.extendedError : outcome.code;
    return HostFailure{DosReply::failure(outcome.code), extended, false};
}

}  // namespace

HostFailure translateHostError(int errorNumber, HostCall call, HostObject object) {
    for (const Row& row : rows) {
        if (matches(row, errorNumber, call, object)) return answer(row.outcome, object);
    }
    return answer(code(dos::accessDenied), object);
}

}  // namespace korvade::host
