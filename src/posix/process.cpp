#include "posix/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace korvade::host {

namespace {

// A program started with standard input, output or error closed would hand that
// number to the next file it opens; the console lines would then land in the door
// file. /dev/null takes the empty places first. Where it cannot (a chroot or a
// container without /dev/null) a place stays empty, and the host side still opens
// every file from descriptor 3 up.
void fillClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != -1 && opened != fd) ::close(opened);
    }
}

}  // namespace

// A closed output then fails its write with EPIPE, and a file-size limit fails it with
// EFBIG, which the file services report as DOS would report a full disk.
void prepareProcess(ClosedStandardDescriptors closed) {
    if (closed == ClosedStandardDescriptors::filled) fillClosedStandardDescriptors();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace korvade::host
