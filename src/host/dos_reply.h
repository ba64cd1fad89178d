#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvade::host {

using Handle = std::uint16_t;

// DOS error codes, as a DOS call returns them in AX with carry set.
namespace dos {
inline constexpr std::uint16_t fileNotFound = 2;
inline constexpr std::uint16_t pathNotFound = 3;
inline constexpr std::uint16_t tooManyOpenFiles = 4;
inline constexpr std::uint16_t accessDenied = 5;
inline constexpr std::uint16_t invalidHandle = 6;
inline constexpr std::uint16_t invalidDrive = 15;
inline constexpr std::uint16_t fileExists = 0x50;  // function 5Bh: the name is taken

// Extended error codes (function 59h).
inline constexpr std::uint16_t sharingViolation = 0x20;
inline constexpr std::uint16_t lockViolation = 0x21;
inline constexpr std::uint16_t cannotMakeDirectoryEntry = 0x52;
// A critical error is reported to function 59h as this plus the condition's code.
inline constexpr std::uint16_t criticalExtendedBase = 0x13;
}  // namespace dos

// What a call went to: a disk (a file or a directory on it), or a character device (a
// named device, or a name that the file system resolves to one of its own).
enum class Target : std::uint8_t { disk, characterDevice };

// Conditions that DOS reports through the critical-error interrupt (24h), by the code
// in the low byte of DI.
namespace critical {
inline constexpr std::uint8_t writeProtected = 0x00;
inline constexpr std::uint8_t unknownUnit = 0x01;
inline constexpr std::uint8_t notReady = 0x02;
inline constexpr std::uint8_t mediaTypeUnknown = 0x07;
inline constexpr std::uint8_t outOfPaper = 0x09;
inline constexpr std::uint8_t writeFault = 0x0A;
inline constexpr std::uint8_t generalFailure = 0x0C;
}  // namespace critical

// A hardware fault that the critical-error interrupt saw during a call. Our handler
// answers "fail" at once, so the call comes back with this instead of a result.
struct CriticalError {
    std::uint8_t code = critical::generalFailure;
    Target target = Target::disk;  // where the fault is, whatever the call went to

    friend bool operator==(const CriticalError&, const CriticalError&) = default;
};

// What one DOS call gives back: a value (a handle, a byte count, device information)
// on success, a DOS error code when carry is set, or a critical error.
struct DosReply {
    std::uint16_t value = 0;
    std::uint16_t error = 0;
    std::optional<CriticalError> critical;

    bool ok() const { return error == 0 && !critical; }

    static DosReply success(std::uint16_t value = 0) { return DosReply{value, 0, std::nullopt}; }
    static DosReply failure(std::uint16_t code) { return DosReply{0, code, std::nullopt}; }
    static DosReply fault(CriticalError fault) { return DosReply{0, 0, fault}; }
};

// What function 59h tells after a failed call, and the host's side of it: the extended
// error (nothing when the system offers no extended error information), and the cause in
// words for the sysop (the host call and its reason, the host path, what a listing
// answered, the drive variable's state), empty when none is known. The channels ask it
// once, right after a call fails, and carry the cause with the error they raise.
struct Failure {
    std::optional<std::uint16_t> extendedError;
    std::string cause;
};

// Function 40h's answer. A write that took fewer bytes than asked without failing (a full
// disk, as DOS reports one) is no failed call, so nothing is left for function 59h: the
// reply itself says why it fell short.
struct WriteReply : DosReply {
    std::string shortfall;  // empty unless fewer bytes were taken than asked

    WriteReply() = default;
    WriteReply(DosReply reply, std::string why = {})  // NOLINT(google-explicit-constructor)
        : DosReply(reply), shortfall(std::move(why)) {}
};

}  // namespace korvade::host
