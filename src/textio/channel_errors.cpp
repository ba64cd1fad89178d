#include "textio/channel_errors.h"

namespace korvade {
namespace {

namespace dos = host::dos;
namespace critical = host::critical;
using Call = ChannelCall;

using CallSet = std::uint16_t;
template <typename... Calls>
constexpr CallSet calls(Calls... each) {
    return static_cast<CallSet>(((1u << static_cast<unsigned>(each)) | ...));
}
constexpr CallSet anyCall = 0xFFFF;
constexpr CallSet readWriteClose = calls(Call::read, Call::write, Call::close);

// How the call reported its failure: a DOS error code, or the critical-error interrupt.
enum class Reported : std::uint8_t { errorCode, criticalError };
constexpr int anyCode = -1;

// The target a row holds for: for a critical error the device the fault names,
// otherwise the call's own target.
enum class TargetMatch : std::uint8_t { any, disk, characterDevice };

// How a row that matches gives its number.
enum class Verdict : std::uint8_t {
    rowNumber,           // the number in the row
    sharingRule,         // 70 for a sharing or lock violation; otherwise, or when nothing is
                         // known, 75
    directoryRoomRule,   // 67 when no directory entry could be made or nothing is known;
                         // otherwise 75
    sharingOrRowsBelow,  // 70 for a sharing or lock violation; otherwise the rows below
};

struct FailureRow {
    CallSet calls;
    Reported reported;
    int code;
    TargetMatch target;
    Verdict verdict;
    ErrorNumber number;  // for Verdict::rowNumber and Verdict::sharingOrRowsBelow
    bool resetDisks;
};

constexpr Reported code = Reported::errorCode;
constexpr Reported fault = Reported::criticalError;
constexpr TargetMatch onAny = TargetMatch::any;
constexpr TargetMatch onDisk = TargetMatch::disk;
constexpr TargetMatch onDevice = TargetMatch::characterDevice;

// Rows tried from the top; the first that matches decides.
constexpr FailureRow failureRows[] = {
    // The opening calls, by the DOS error code. Open for writing never comes here with
    // code 2: the missing file is created.
    {calls(Call::openForReading, Call::openForWriting), code, dos::pathNotFound, onAny,
     Verdict::rowNumber, error::pathNotFound, false},
    {calls(Call::openForReading), code, dos::accessDenied, onAny, Verdict::sharingRule, 0, false},
    {calls(Call::openForReading), code, anyCode, onAny, Verdict::rowNumber, error::fileNotFound,
     false},
    {calls(Call::openForWriting), code, dos::accessDenied, onAny, Verdict::sharingRule, 0, false},
    {calls(Call::openForWriting), code, anyCode, onAny, Verdict::rowNumber, error::tooManyFiles,
     false},
    {calls(Call::create), code, dos::accessDenied, onAny, Verdict::directoryRoomRule, 0, false},
    {calls(Call::create), code, dos::fileNotFound, onAny, Verdict::rowNumber, error::fileNotFound,
     false},
    {calls(Call::create), code, anyCode, onAny, Verdict::rowNumber, error::tooManyFiles, false},
    {calls(Call::openTakenName), code, dos::accessDenied, onAny, Verdict::sharingRule, 0, false},
    {calls(Call::openTakenName), code, dos::fileNotFound, onAny, Verdict::rowNumber,
     error::fileNotFound, false},
    {calls(Call::openTakenName), code, anyCode, onAny, Verdict::rowNumber, error::tooManyFiles,
     false},
    {calls(Call::deviceInformation), code, anyCode, onAny, Verdict::sharingRule, 0, false},
    {calls(Call::setRawMode), code, anyCode, onAny, Verdict::rowNumber, error::deviceIoError,
     false},

    // Reading, writing and closing.
    {readWriteClose, code, anyCode, onDevice, Verdict::rowNumber, error::deviceIoError, false},
    {readWriteClose, code, anyCode, onDisk, Verdict::sharingRule, 0, false},
    {calls(Call::shortWrite), code, anyCode, onDevice, Verdict::rowNumber, error::deviceIoError,
     false},
    {calls(Call::shortWrite), code, anyCode, onDisk, Verdict::rowNumber, error::diskFull, false},

    // Hardware faults through the critical-error interrupt, during any call. DOS may
    // still hold sectors for a write-protected disk; they must not be written later.
    {anyCall, fault, anyCode, onAny, Verdict::sharingOrRowsBelow, error::permissionDenied, false},
    {anyCall, fault, critical::writeProtected, onAny, Verdict::rowNumber, error::permissionDenied,
     true},
    {anyCall, fault, critical::unknownUnit, onAny, Verdict::rowNumber, error::deviceUnavailable,
     false},
    {anyCall, fault, critical::outOfPaper, onAny, Verdict::rowNumber, error::outOfPaper, false},
    {anyCall, fault, critical::writeFault, onAny, Verdict::rowNumber, error::deviceFault, false},
    {anyCall, fault, critical::notReady, onDisk, Verdict::rowNumber, error::diskNotReady, false},
    {anyCall, fault, critical::mediaTypeUnknown, onDisk, Verdict::rowNumber, error::diskMediaError,
     false},
    {anyCall, fault, anyCode, onDisk, Verdict::rowNumber, error::deviceIoError, false},
    {anyCall, fault, critical::notReady, onDevice, Verdict::rowNumber, error::deviceTimeout, false},
    {anyCall, fault, anyCode, onDevice, Verdict::rowNumber, error::deviceIoError, false},
};

bool isSharingViolation(std::optional<std::uint16_t> extended) {
    return extended == dos::sharingViolation || extended == dos::lockViolation;
}

// The extended error, asked once and only when a row needs it.
class ExtendedAnswer {
  public:
    explicit ExtendedAnswer(const ExtendedErrorQuery& query) : query_(query) {}

    std::optional<std::uint16_t> get() {
        if (!asked_) {
            answer_ = query_();
            asked_ = true;
        }
        return answer_;
    }

  private:
    const ExtendedErrorQuery& query_;
    bool asked_ = false;
    std::optional<std::uint16_t> answer_;
};

bool matches(const FailureRow& row, Call call, Reported reported, int code, CallTarget target) {
    if ((row.calls & calls(call)) == 0 || row.reported != reported) return false;
    if (row.code != anyCode && row.code != code) return false;
    switch (row.target) {
        case TargetMatch::any:
            return true;
        case TargetMatch::disk:
            return target == CallTarget::disk;
        case TargetMatch::characterDevice:
            return target == CallTarget::characterDevice;
    }
    return false;
}

}  // namespace

ChannelFailure channelFailure(ChannelCall call, const host::DosReply& reply, CallTarget target,
                              const ExtendedErrorQuery& extendedError) {
    const Reported reported = reply.critical ? Reported::criticalError : Reported::errorCode;
    const int replyCode = reply.critical ? reply.critical->code : reply.error;
    if (reply.critical) {
        target = reply.critical->characterDevice ? CallTarget::characterDevice : CallTarget::disk;
    }
    ExtendedAnswer extended(extendedError);
    for (const FailureRow& row : failureRows) {
        if (!matches(row, call, reported, replyCode, target)) continue;
        switch (row.verdict) {
            case Verdict::rowNumber:
                return {row.number, row.resetDisks};
            case Verdict::sharingRule:
                return {isSharingViolation(extended.get()) ? error::permissionDenied
                                                           : error::pathFileAccessError,
                        false};
            case Verdict::directoryRoomRule: {
                const std::optional<std::uint16_t> answer = extended.get();
                return {!answer || *answer == dos::cannotMakeDirectoryEntry
                            ? error::tooManyFiles
                            : error::pathFileAccessError,
                        false};
            }
            case Verdict::sharingOrRowsBelow:
                if (isSharingViolation(extended.get())) return {row.number, false};
                break;
        }
    }
    // Every call meets a row: each group ends in a row for any code.
    return {error::deviceIoError, false};
}

}  // namespace korvade
