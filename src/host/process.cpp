#include "host/process.h"

#include <signal.h>

namespace korvade::host {

// A closed output then fails its write with EPIPE, and a file-size limit fails it with
// EFBIG, which the file services report as DOS would report a full disk.
void prepareProcess() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace korvade::host
