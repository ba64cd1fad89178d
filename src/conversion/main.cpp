#include <string>

#include "conversion/command_requests.h"
#include "conversion/run_sequence.h"
#include "host/posix_device_ports.h"
#include "host/posix_file_services.h"
#include "host/posix_screen.h"
#include "host/posix_standard_streams.h"
#include "host/process.h"
#include "host/terminal_guard.h"

int main(int argc, char** argv) {
    korvade::host::prepareProcess();
    const std::string commandTail = korvade::joinCommandTail(argc, argv);
    korvade::host::PosixStandardStreams streams;
    // The help and the version touch no file and leave the screen as it is.
    switch (korvade::commandRequest(commandTail)) {
        case korvade::CommandRequest::help:
            streams.writeOutput(korvade::usageText());
            return 0;
        case korvade::CommandRequest::version:
            streams.writeOutput(korvade::versionText());
            return 0;
        case korvade::CommandRequest::conversion:
            break;
    }
    korvade::host::PosixFileServices files;
    korvade::host::PosixDevicePorts ports;
    korvade::host::PosixScreen screen;
    korvade::HostServices host{files, ports, screen, streams, files.warnings()};
    const int status = korvade::runConversion(commandTail, host);
    korvade::host::releaseAllGuards();
    screen.restore();
    return status;
}
