#include "conversion/run_sequence.h"
#include "host/exit_guard.h"
#include "host/posix_device_ports.h"
#include "host/posix_file_services.h"
#include "host/posix_screen.h"
#include "host/posix_standard_streams.h"
#include "host/process.h"

int main(int argc, char** argv) {
    korvade::host::prepareProcess();
    korvade::host::PosixFileServices files;
    korvade::host::PosixDevicePorts ports;
    korvade::host::PosixScreen screen;
    korvade::host::PosixStandardStreams streams;
    korvade::HostServices host{files, ports, screen, streams};
    const int status = korvade::runConversion(korvade::joinCommandTail(argc, argv), host);
    korvade::host::releaseAllGuards();
    screen.restore();
    return status;
}
