#include "textio/channel_errors.h"

#include "host/call_match.h"

namespace korvade {
namespace {

namespace dos = host::dos;
namespace critical = host::critical;
using Call = ChannelCall;
using host::Target;

using Match = host::CallMatch<Call>;
using host::callsOf;
constexpr Match anyCall = host::anyCallOf<Call>;
constexpr Match readWriteClose = callsOf(Call::read, Call::write, Call::close);
constexpr Target disk = Target::disk;
constexpr Target device = Target::characterDevice;

// How the call reported its failure: a DOS error code, or the critical-error interrupt.
// A row may hold for either.
enum class Reported : std::uint8_t { errorCode, criticalError, either };
constexpr int anyCode = -1;

// How a row that matches gives its number.
enum class Verdict : std::uint8_t {
    rowNumber,           // the number in the row
    sharingRule,         // 70 for a sharing or lock violation; otherwise, or when nothing is
                         // known, 75
    directoryRoomRule,   // 67 when no directory entry could be made or nothing is known;
                         // otherwise 75
    sharingOrRowsBelow,  // 70 for a sharing or lock violation; otherwise the rows below
};

// For a critical error the target that a row's match holds for is the one the fault
// names; for a code, the call's own.
struct FailureRow {
    Match when;
    Reported reported = Reported::errorCode;
    int code = 0;
    Verdict verdict = Verdict::rowNumber;
    ErrorNumber number = 0;  // for Verdict::rowNumber and Verdict::sharingOrRowsBelow
    bool resetDisks = false;
};

constexpr Reported code = Reported::errorCode;
constexpr Reported fault = Reported::criticalError;

// Rows tried from the top; the first that matches decides.
constexpr FailureRow failureRows[] = {
    // The opening calls, by the DOS error code. Open for writing never comes here with
    // code 2: the missing file is created.
    {callsOf(Call::openForReading, Call::openForWriting), code, dos::pathNotFound,
     Verdict::rowNumber, error::pathNotFound, false},
    {callsOf(Call::openForReading), code, dos::accessDenied, Verdict::sharingRule, 0, false},
    {callsOf(Call::openForReading), code, anyCode, Verdict::rowNumber, error::fileNotFound, false},
    {callsOf(Call::openForWriting), code, dos::accessDenied, Verdict::sharingRule, 0, false},
    {callsOf(Call::openForWriting), code, anyCode, Verdict::rowNumber, error::tooManyFiles, false},
    {callsOf(Call::create), code, dos::accessDenied, Verdict::directoryRoomRule, 0, false},
    {callsOf(Call::create), code, dos::fileNotFound, Verdict::rowNumber, error::fileNotFound,
     false},
    {callsOf(Call::create), code, anyCode, Verdict::rowNumber, error::tooManyFiles, false},
    {callsOf(Call::openTakenName), code, dos::accessDenied, Verdict::sharingRule, 0, false},
    {callsOf(Call::openTakenName), code, dos::fileNotFound, Verdict::rowNumber, error::fileNotFound,
     false},
    {callsOf(Call::openTakenName), code, anyCode, Verdict::rowNumber, error::tooManyFiles, false},
    {callsOf(Call::deviceInformation), code, anyCode, Verdict::sharingRule, 0, false},
    {callsOf(Call::setRawMode), code, anyCode, Verdict::rowNumber, error::deviceIoError, false},
    // A named device that cannot be opened is unavailable, whatever the reason.
    {callsOf(Call::openPort), Reported::either, anyCode, Verdict::rowNumber,
     error::deviceUnavailable, false},

    // Reading, writing and closing.
    {readWriteClose.on(device), code, anyCode, Verdict::rowNumber, error::deviceIoError, false},
    {readWriteClose.on(disk), code, anyCode, Verdict::sharingRule, 0, false},
    {callsOf(Call::shortWrite).on(device), code, anyCode, Verdict::rowNumber, error::deviceIoError,
     false},
    {callsOf(Call::shortWrite).on(disk), code, anyCode, Verdict::rowNumber, error::diskFull, false},

    // Hardware faults through the critical-error interrupt, during any call. DOS may
    // still hold sectors for a write-protected disk; they must not be written later.
    {anyCall, fault, anyCode, Verdict::sharingOrRowsBelow, error::permissionDenied, false},
    {anyCall, fault, critical::writeProtected, Verdict::rowNumber, error::permissionDenied, true},
    {anyCall, fault, critical::unknownUnit, Verdict::rowNumber, error::deviceUnavailable, false},
    {anyCall, fault, critical::outOfPaper, Verdict::rowNumber, error::outOfPaper, false},
    {anyCall, fault, critical::writeFault, Verdict::rowNumber, error::deviceFault, false},
    {anyCall.on(disk), fault, critical::notReady, Verdict::rowNumber, error::diskNotReady, false},
    {anyCall.on(disk), fault, critical::mediaTypeUnknown, Verdict::rowNumber, error::diskMediaError,
     false},
    {anyCall.on(disk), fault, anyCode, Verdict::rowNumber, error::deviceIoError, false},
    {anyCall.on(device), fault, critical::notReady, Verdict::rowNumber, error::deviceTimeout,
     false},
    {anyCall.on(device), fault, anyCode, Verdict::rowNumber, error::deviceIoError, false},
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

bool matches(const FailureRow& row, Call call, Reported reported, int code, Target target) {
    if (row.reported != Reported::either && row.reported != reported) return false;
    return (row.code == anyCode || row.code == code) && row.when.matches(call, target);
}

}  // namespace

ChannelFailure channelFailure(ChannelCall call, const host::DosReply& reply, Target target,
                              const ExtendedErrorQuery& extendedError) {
    const Reported reported = reply.critical ? Reported::criticalError : Reported::errorCode;
    const int replyCode = reply.critical ? reply.critical->code : reply.error;
    if (reply.critical) target = reply.critical->target;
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
