// A whole run on the real terminal (screen and standard streams) over an in-memory
// drive whose door file fails at its first write-out and again when the run ends, so
// that the run gives the fatal report and, at a terminal, waits for a key.

#include <string>

#include "conversion/run_sequence.h"
#include "posix/posix_screen.h"
#include "posix/posix_standard_streams.h"
#include "posix/terminal_guard.h"
#include "support/caller_file.h"
#include "support/memory_file_services.h"
#include "support/memory_host.h"

int main() {
    using namespace korvade;
    testing::MemoryFileServices files;
    files.addDirectory("C:\\WC");
    files.addDirectory("C:\\DOORS");
    // Two door lines of 252 bytes, the longest that door kits read whole, leave 4 bytes
    // of the 512-byte buffer, so the write-out comes in the middle of door line 3, where
    // a failed write leaves the channel open.
    files.addFile("C:\\KORVADE.CFG", std::string(252, 'B') + "\r\n" + std::string(252, 'E') +
                                         "\r\nMarsh\r\nC:\\WC\\\r\nC:\\DOORS\\\r\n1\r\n");
    files.addFile("C:\\WC\\CALLINFO.BBS", testing::CallerFile(36).name("JOHN SMITH").bytes());
    const std::string doorPath = "C:\\DOORS\\DORINFO1.DEF";
    files.inject(testing::failureOf(testing::DosCall::write,
                                    host::DosReply::failure(host::dos::accessDenied), doorPath)
                     .everyTime());

    testing::MemoryDevicePorts ports;
    host::PosixScreen screen;
    host::PosixStandardStreams streams;
    HostServices services{files, ports, screen, streams};
    const int status = runConversion("", services);
    host::releaseAllGuards();
    screen.restore();
    return status;
}
