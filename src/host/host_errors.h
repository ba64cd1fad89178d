#pragma once

#include <cstdint>
#include <string>

#include "host/dos_reply.h"

namespace korvade::host {

// The host call that failed, as far as the DOS answer depends on it.
enum class HostCall : std::uint8_t {
    directoryLookup,  // listing a directory of a path, or following a link found there
    open,
    create,
    read,
    write,  // also the cut, a write of zero bytes
    close,
    lock,  // the sharing lock taken at open
};

// The DOS answer to a failed host call.
struct HostFailure {
    DosReply reply = DosReply::failure(dos::accessDenied);  // a DOS error or a critical error
    std::uint16_t extendedError = dos::accessDenied;        // what function 59h gives afterwards
    bool shortWrite = false;  // write only: the bytes written so far are the whole answer
    // In words for the sysop, made where the failure is met; empty when the translation
    // alone made the answer, since only the caller knows the path and the call.
    std::string cause;
};

// Turns an errno value of a call that went to target into the answer that DOS would give
// for the same trouble. Unknown values give access denied (5), the most cautious answer a
// DOS call has.
HostFailure translateHostError(int errorNumber, HostCall call, Target target);

}  // namespace korvade::host
