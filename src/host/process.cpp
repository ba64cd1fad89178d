#include "host/process.h"

#include <csignal>

namespace korvade::host {

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace korvade::host
