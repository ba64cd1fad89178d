/*
 * Checks how channelFailure() turns a failed DOS call into an error number and a decision to reset
 * the disks. The tests go through translate(), which offers the extended error as a callback and
 * counts how often it is asked for, so they pin down the result and also whether the extra
 * question is put. One test runs through the failure table, one varies the extended error, and one
 * sets a critical error's own device against the target of the call.
 */
#include "textio/channel_errors.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvade {
namespace {

using host::CriticalError;
using host::DosReply;
using Call = ChannelCall;
namespace critical = host::critical;

using host::Target;
constexpr Target disk = Target::disk;
constexpr Target device = Target::characterDevice;
// No extended error to be had, which the rules treat differently from a code that they do not
// know: a refused create gives 67 here but 75 for code 5.
constexpr std::optional<std::uint16_t> noExtended = std::nullopt;

struct Outcome {
    ChannelFailure failure;
    int extendedAsks = 0;
};

// The callback writes to the local outcome by reference, so the count is right only because
// channelFailure() asks before it returns.
Outcome translate(Call call, const DosReply& reply, Target target,
                  std::optional<std::uint16_t> extended) {
    Outcome outcome;
    outcome.failure = channelFailure(call, reply, target, [&] {
        ++outcome.extendedAsks;
        return extended;
    });
    return outcome;
}

// A call that came back with an error code, as opposed to fault(), where a critical error broke
// in.
DosReply code(std::uint16_t value) {
    return DosReply::failure(value);
}
// faultOn is the kind of device that the error itself names; it may differ from the target given
// to translate().
DosReply fault(std::uint8_t value, Target faultOn) {
    return DosReply::fault(CriticalError{value, faultOn});
}

// Rows that must not consult the extended error mostly carry 0x20 all the same. The first row
// shows why: if that code were heeded, path not found could turn into 70 instead of 76.
struct RowCase {
    const char* row;
    Call call;
    DosReply reply;
    Target target;
    std::optional<std::uint16_t> extended;  // what function 59h would say
    int number;
    bool resetDisks;
    // Either 0 or 1 in the table; a second question for the same failure would break the row.
    int extendedAsks;
};

// One case for each row of the failure table, in the table's order.
const RowCase rowCases[] = {
    // The opening calls.
    {"open, mode 1 or 2: path not found", Call::openForWriting, code(3), disk, 0x20, 76, false, 0},
    {"open, mode 1: access denied, by the sharing rule", Call::openForReading, code(5), disk, 0x20,
     70, false, 1},
    {"open, mode 1: any other code", Call::openForReading, code(4), disk, 0x20, 53, false, 0},
    {"open, mode 2: access denied, by the sharing rule", Call::openForWriting, code(5), disk, 0x05,
     75, false, 1},
    {"open, mode 2: any other code", Call::openForWriting, code(4), disk, 0x20, 67, false, 0},
    {"create: access denied, by the directory-room rule", Call::create, code(5), disk, 0x52, 67,
     false, 1},
    {"create: file not found", Call::create, code(2), disk, 0x20, 53, false, 0},
    {"create: any other code", Call::create, code(3), disk, 0x20, 67, false, 0},
    {"open of a taken name: access denied, by the sharing rule", Call::openTakenName, code(5), disk,
     0x21, 70, false, 1},
    {"open of a taken name: file not found", Call::openTakenName, code(2), disk, 0x20, 53, false,
     0},
    {"open of a taken name: any other code", Call::openTakenName, code(4), disk, 0x20, 67, false,
     0},
    {"device information: by the sharing rule", Call::deviceInformation, code(6), disk, 6, 75,
     false, 1},
    {"raw mode: any code", Call::setRawMode, code(1), device, 0x20, 57, false, 0},
    {"open of a named device: any code or critical error", Call::openPort,
     fault(critical::notReady, disk), device, 0x20, 68, false, 0},
    // Reading, writing and closing.
    {"read, write or close on a character device", Call::write, code(5), device, 0x20, 57, false,
     0},
    {"read, write or close on a disk, by the sharing rule", Call::close, code(6), disk, 0x20, 70,
     false, 1},
    {"short write on a character device", Call::shortWrite, DosReply::success(3), device, 0x20, 57,
     false, 0},
    {"short write on a disk", Call::shortWrite, DosReply::success(3), disk, 0x20, 61, false, 0},
    // The critical errors, during any call.
    {"critical: sharing violation first", Call::read, fault(critical::notReady, disk), disk, 0x20,
     70, false, 1},
    {"critical: write-protected, the disks reset", Call::write,
     fault(critical::writeProtected, disk), disk, 0x13, 70, true, 1},
    {"critical: no such unit", Call::openForReading, fault(critical::unknownUnit, device), device,
     0x14, 68, false, 1},
    {"critical: out of paper", Call::write, fault(critical::outOfPaper, device), device, 0x1C, 27,
     false, 1},
    {"critical: write fault", Call::close, fault(critical::writeFault, disk), disk, noExtended, 25,
     false, 1},
    {"critical: disk not ready", Call::create, fault(critical::notReady, disk), disk, 0x15, 71,
     false, 1},
    {"critical: disk media type unknown", Call::openTakenName,
     fault(critical::mediaTypeUnknown, disk), disk, 0x1A, 72, false, 1},
    {"critical: disk, any other code", Call::deviceInformation,
     fault(critical::generalFailure, disk), disk, 0x1F, 57, false, 1},
    {"critical: device not ready", Call::read, fault(critical::notReady, device), device, 0x15, 24,
     false, 1},
    {"critical: device, any other code", Call::setRawMode,
     fault(critical::mediaTypeUnknown, device), device, 0x1A, 57, false, 1},
};

// The expectations do not stop the loop, so one run reports all rows that differ, each with its
// label from the trace.
TEST(ChannelErrors, EachRowOfTheFailureTable) {
    for (const RowCase& c : rowCases) {
        SCOPED_TRACE(c.row);
        const Outcome outcome = translate(c.call, c.reply, c.target, c.extended);
        EXPECT_EQ(outcome.failure.number, c.number);
        EXPECT_EQ(outcome.failure.resetDisks, c.resetDisks);
        EXPECT_EQ(outcome.extendedAsks, c.extendedAsks);
    }
}

// The two rules that the extended error decides, over every answer that matters.
TEST(ChannelErrors, SharingAndDirectoryRoomRules) {
    // Holds neither reply nor target, because each case is access denied on a disk.
    struct Case {
        const char* label;
        Call call;
        std::optional<std::uint16_t> extended;
        int number;
    };
    // For the sharing rule 0x20 and 0x21 give 70 and the rest 75. For a create, 0x52 or no
    // information gives 67 and the rest 75, so a sharing violation there is 75 and not 70.
    const Case cases[] = {
        {"sharing rule: sharing violation", Call::read, 0x20, 70},
        {"sharing rule: lock violation", Call::write, 0x21, 70},
        {"sharing rule: access denied", Call::openForReading, 0x05, 75},
        {"sharing rule: no extended information", Call::openForWriting, noExtended, 75},
        {"directory room: no directory entry", Call::create, 0x52, 67},
        {"directory room: no extended information", Call::create, noExtended, 67},
        {"directory room: access denied", Call::create, 0x05, 75},
        {"directory room: a sharing violation is no room rule", Call::create, 0x20, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The disk matters: on a character device a write refused with code 5 is 57, without a
        // question.
        const Outcome outcome = translate(c.call, code(5), disk, c.extended);
        EXPECT_EQ(outcome.failure, (ChannelFailure{static_cast<ErrorNumber>(c.number), false}));
        // One question is due even when it brings no answer.
        EXPECT_EQ(outcome.extendedAsks, 1);
    }
}

// A critical error names the kind of device it came from and the call's own target does
// not count; a write-protected device resets the disks as a disk does, and a sharing
// violation keeps them as they are.
TEST(ChannelErrors, CriticalErrorsGoByTheirOwnDevice) {
    // The call reads from a disk, yet the result is the device's 24 and not the disk's 71; the
    // next check is the reverse.
    EXPECT_EQ(translate(Call::read, fault(critical::notReady, device), disk, noExtended).failure,
              (ChannelFailure{24, false}));
    EXPECT_EQ(translate(Call::read, fault(critical::notReady, disk), device, noExtended).failure,
              (ChannelFailure{71, false}));
    EXPECT_EQ(translate(Call::write, fault(critical::writeProtected, device), device, 0x13).failure,
              (ChannelFailure{70, true}));
    // The lock violation is judged before the write protection. Both give 70, so the reset flag
    // alone tells which rule was applied.
    EXPECT_EQ(translate(Call::write, fault(critical::writeProtected, disk), disk, 0x21).failure,
              (ChannelFailure{70, false}));
}

}  // namespace
}  // namespace korvade
