#include <string>

#include "conversion/command_requests.h"
#include "conversion/run_sequence.h"
#include "conversion/setup_check.h"
#include "host/posix_device_ports.h"
#include "host/posix_file_services.h"
#include "host/posix_screen.h"
#include "host/posix_setup_probe.h"
#include "host/posix_standard_streams.h"
#include "host/process.h"
#include "host/terminal_guard.h"

namespace {

// A check writes its report to standard output as it stands: it touches no terminal.
int checkSetup(std::string_view commandTail, korvade::host::StandardStreams& streams) {
    const korvade::host::DosDrives drives = korvade::host::drivesOfThisProcess();
    korvade::host::PosixFileServices files(drives);
    korvade::host::PosixDevicePorts ports;
    korvade::host::PosixSetupProbe probe(drives);
    korvade::ReportScreen report(streams);
    korvade::HostServices host{files, ports, report, streams};
    const int status = korvade::runCheck(korvade::checkedTail(commandTail), host, probe);
    report.restore();
    korvade::host::releaseAllGuards();
    return status;
}

}  // namespace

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
        case korvade::CommandRequest::check:
            return checkSetup(commandTail, streams);
        case korvade::CommandRequest::conversion:
            break;
    }
    korvade::host::PosixFileServices files;
    korvade::host::PosixDevicePorts ports;
    korvade::host::PosixScreen screen;
    korvade::HostServices host{files, ports, screen, streams};
    const int status = korvade::runConversion(commandTail, host);
    korvade::host::releaseAllGuards();
    screen.restore();
    return status;
}
