#include "host/host_errors.h"

#include <array>
#include <cerrno>
#include <optional>

#include "host/call_match.h"

namespace korvade::host {

namespace {

using Match = CallMatch<HostCall>;
constexpr Match anyCall = anyCallOf<HostCall>;
constexpr Match onDisk = anyCall.on(Target::disk);
constexpr Match onDevice = anyCall.on(Target::characterDevice);

enum class Kind : std::uint8_t { code, critical, shortWrite };

struct Outcome {
    Kind kind = Kind::code;
    std::uint16_t code = dos::accessDenied;
    std::uint16_t extendedError = 0;  // 0: the code itself
    std::uint8_t criticalCode = critical::generalFailure;
    std::optional<Target> faultOn;  // nothing: on the call's own target
};

constexpr Outcome code(std::uint16_t value, std::uint16_t extendedError = 0) {
    return Outcome{Kind::code, value, extendedError, critical::generalFailure, std::nullopt};
}
// A critical error, on the call's own target unless the fault names the disk whatever
// the call went to.
constexpr Outcome fault(std::uint8_t criticalCode, std::optional<Target> faultOn = std::nullopt) {
    return Outcome{Kind::critical, 0, 0, criticalCode, faultOn};
}
constexpr Outcome shortWrite() {
    return Outcome{Kind::shortWrite, 0, 0, critical::generalFailure, std::nullopt};
}

struct Row {
    int errorNumber = 0;
    Match when = anyCall;
    Outcome outcome{};
};

// The first row that matches decides.
constexpr std::array rows{
    // A missing name is "file not found" only when it is the last component; the
    // create of a missing file fails on ENOENT only when its directory went away.
    Row{ENOENT, callsOf(HostCall::directoryLookup, HostCall::create), code(dos::pathNotFound)},
    Row{ENOENT, anyCall, code(dos::fileNotFound)},
    Row{ENOTDIR, anyCall, code(dos::pathNotFound)},
    Row{ENAMETOOLONG, anyCall, code(dos::pathNotFound)},
    Row{ELOOP, anyCall, code(dos::pathNotFound)},
    Row{EACCES, anyCall, code(dos::accessDenied)},
    Row{EPERM, anyCall, code(dos::accessDenied)},
    Row{EISDIR, anyCall, code(dos::accessDenied)},
    Row{ETXTBSY, anyCall, code(dos::accessDenied)},
    // The exclusive create found the name taken.
    Row{EEXIST, anyCall, code(dos::fileExists)},
    Row{EMFILE, anyCall, code(dos::tooManyOpenFiles)},
    Row{ENFILE, anyCall, code(dos::tooManyOpenFiles)},
    // Another holder of a flock(2) lock is DOS's sharing violation.
    Row{EWOULDBLOCK, callsOf(HostCall::lock), code(dos::accessDenied, dos::sharingViolation)},
    // A full disk at create is a directory that takes no more entries.
    Row{ENOSPC, callsOf(HostCall::create), code(dos::accessDenied, dos::cannotMakeDirectoryEntry)},
    Row{EDQUOT, callsOf(HostCall::create), code(dos::accessDenied, dos::cannotMakeDirectoryEntry)},
    // The Linux printer driver says ENOSPC when the paper runs out.
    Row{ENOSPC, callsOf(HostCall::write).on(Target::characterDevice), fault(critical::outOfPaper)},
    // DOS reports a full disk as a write that took fewer bytes than asked.
    Row{ENOSPC, callsOf(HostCall::write), shortWrite()},
    Row{EDQUOT, callsOf(HostCall::write), shortWrite()},
    Row{EFBIG, callsOf(HostCall::write), shortWrite()},
    Row{EROFS, anyCall, fault(critical::writeProtected, Target::disk)},
    Row{EIO, anyCall, fault(critical::generalFailure)},
    Row{ENXIO, anyCall, fault(critical::unknownUnit)},
    Row{ENODEV, anyCall, fault(critical::unknownUnit)},
    Row{ENOMEDIUM, anyCall, fault(critical::notReady, Target::disk)},
    Row{EMEDIUMTYPE, anyCall, fault(critical::mediaTypeUnknown, Target::disk)},
    Row{EAGAIN, onDevice, fault(critical::notReady)},
    Row{ETIMEDOUT, onDevice, fault(critical::notReady)},
    // On a disk file EAGAIN means a region that another process keeps locked.
    Row{EAGAIN, onDisk, code(dos::accessDenied, dos::lockViolation)},
    Row{ETIMEDOUT, onDisk, fault(critical::notReady)},
    // The reader of a pipe or socket went away.
    Row{EPIPE, anyCall, fault(critical::writeFault)},
    Row{EBADF, anyCall, code(dos::invalidHandle)},
};

HostFailure answer(const Outcome& outcome, Target target) {
    switch (outcome.kind) {
        case Kind::shortWrite:
            return HostFailure{DosReply::success(), Failure{0, {}}, true};
        case Kind::critical:
            return HostFailure{DosReply::fault(CriticalError{outcome.criticalCode,
                                                             outcome.faultOn.value_or(target)}),
                               Failure{static_cast<std::uint16_t>(dos::criticalExtendedBase +
                                                                  outcome.criticalCode),
                                       {}},
                               false};
        case Kind::code:
            break;
    }
    const std::uint16_t extended =
        outcome.extendedError != 0 ? outcome.extendedError : outcome.code;
    return HostFailure{DosReply::failure(outcome.code), Failure{extended, {}}, false};
}

}  // namespace

HostFailure translateHostError(int errorNumber, HostCall call, Target target) {
    for (const Row& row : rows) {
        if (row.errorNumber == errorNumber && row.when.matches(call, target)) {
            return answer(row.outcome, target);
        }
    }
    return answer(code(dos::accessDenied), target);
}

}  // namespace korvade::host
