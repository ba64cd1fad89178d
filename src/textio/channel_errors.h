#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "host/dos_reply.h"
#include "textio/run_error.h"

namespace korvade {

// The DOS calls of the channels whose failure raises an error number.
enum class ChannelCall : std::uint8_t {
    openForReading,     // function 3Dh, access code 0
    openForWriting,     // function 3Dh, access code 1
    create,             // function 3Ch, only where the open found no file
    openTakenName,      // function 3Dh again, where the create found the name taken (50h)
    openPort,           // the open of a named device
    deviceInformation,  // function 4400h, right after the open
    setRawMode,         // function 4401h, on a character device
    read,               // function 3Fh
    write,              // function 40h
    close,              // function 3Eh
    shortWrite,         // function 40h reported success but took fewer bytes than asked
};

// The error number of a failed call, and whether the file system's disk buffers must be
// reset before it is raised (function 0Dh).
struct ChannelFailure {
    ErrorNumber number = 0;
    bool resetDisks = false;

    friend bool operator==(const ChannelFailure&, const ChannelFailure&) = default;
};

// Asks the file system for its extended error (function 59h); nothing when it offers no
// extended information.
using ExtendedErrorQuery = std::function<std::optional<std::uint16_t>()>;

// The one translation from a failed DOS reply of a call that went to target to an error
// number, by the failure table; a critical error goes by the target it names itself. The
// extended error is asked only when the row that decides needs it, at most once, as DOS
// programs ask function 59h only after a failure they must tell apart.
ChannelFailure channelFailure(ChannelCall call, const host::DosReply& reply, host::Target target,
                              const ExtendedErrorQuery& extendedError);

}  // namespace korvade
