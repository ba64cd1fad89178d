#pragma once

#include <cstdint>
#include <string>
#include <utility>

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
    // What lastFailure gives afterwards: the extended error, and the cause in words for
    // the sysop, made where the failure is met; the cause is empty when the translation
    // alone made the answer, since only the caller knows the path and the call.
    Failure lastFailure{dos::accessDenied, {}};
    bool shortWrite = false;  // write only: the bytes written so far are the whole answer

    // A DOS error code, which function 59h also gives, with its cause.
    static HostFailure ofCode(std::uint16_t code, std::string cause) {
        return HostFailure{DosReply::failure(code), Failure{code, std::move(cause)}, false};
    }
};

// Turns an errno value of a call that went to target into the answer that DOS would give
// for the same trouble. Unknown values give access denied (5), the most cautious answer a
// DOS call has.
HostFailure translateHostError(int errorNumber, HostCall call, Target target);

}  // namespace korvade::host
