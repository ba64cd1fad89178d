/*
 * Turns the command line into one of three kinds of run and gives the result back as the exit
 * status. Help and version are answered at once; a check and a conversion each build their own
 * host services and hand them on as one HostServices. A check puts a dry-run layer over the file
 * services and a report in place of the screen.
 */
#include <string>

#include "conversion/command_requests.h"
#include "conversion/door_node.h"
#include "conversion/run_sequence.h"
#include "conversion/setup_check.h"
#include "posix/dry_run_file_services.h"
#include "posix/posix_device_ports.h"
#include "posix/posix_file_services.h"
#include "posix/posix_screen.h"
#include "posix/posix_standard_streams.h"
#include "posix/process.h"
#include "posix/read_deadline.h"
#include "posix/steady_clock.h"
#include "posix/terminal_guard.h"

namespace {

// A check writes its report to standard output as it stands: it touches no terminal.
int checkSetup(std::string_view commandTail, korvade::host::StandardStreams& streams) {
    // The same drives serve the file services and the setup facts, so the report speaks of the
    // drives the check used.
    const korvade::host::DosDrives drives = korvade::host::drivesOfThisProcess();
    korvade::host::SteadyClock clock;
    korvade::host::ReadDeadline readDeadline(clock);
    korvade::host::PosixFileServices files(drives, readDeadline, korvade::caseKeptDoorFileName);
    korvade::host::DryRunFileServices dryRun(files);
    korvade::host::PosixDevicePorts ports(readDeadline);
    korvade::ReportScreen report(streams);
    korvade::HostServices host{dryRun, ports, report, streams, files.warnings()};
    const int status = korvade::runCheck(korvade::checkedTail(commandTail), host, dryRun,
                                         korvade::host::setupFactsOf(drives));
    report.restore();
    korvade::host::releaseAllGuards();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The bounds between arguments are lost here: NODE1.CFG and 2 give "NODE1.CFG 2", just as one
    // quoted argument would.
    const std::string commandTail = korvade::joinCommandTail(argc, argv);
    const korvade::CommandRequest request = korvade::commandRequest(commandTail);
    korvade::host::PosixStandardStreams streams;
    // The help and the version touch no file and leave the screen as it is. Since they
    // open nothing, a closed standard output stays closed, and their text fails on it.
    switch (request) {
        case korvade::CommandRequest::help:
        case korvade::CommandRequest::version:
            korvade::host::prepareProcess(korvade::host::ClosedStandardDescriptors::leftClosed);
            return korvade::answerRequest(request, streams);
        case korvade::CommandRequest::check:
            korvade::host::prepareProcess();
            return checkSetup(commandTail, streams);
        case korvade::CommandRequest::conversion:
            break;
    }
    korvade::host::prepareProcess();
    korvade::host::SteadyClock clock;
    korvade::host::ReadDeadline readDeadline(clock);
    korvade::host::PosixFileServices files(readDeadline, korvade::caseKeptDoorFileName);
    korvade::host::PosixDevicePorts ports(readDeadline);
    korvade::host::PosixScreen screen;
    // The error trap reads the warnings at the end of the run through a span, which owns nothing,
    // so files must outlive the run.
    korvade::HostServices host{files, ports, screen, streams, files.warnings()};
    // A RunError or exhausted memory within the run's steps comes back as a number, not an
    // exception, so the screen is still restored below: a caller file of 20 lines, fewer than the
    // 31 needed, gives 62.
    const int status = korvade::runConversion(commandTail, host);
    korvade::host::releaseAllGuards();
    screen.restore();
    return status;
}
