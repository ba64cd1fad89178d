/*
 * Runs prepareProcess() in a child process for each case, since it changes descriptors and signal
 * actions that the whole process shares. The child then tries out the result and returns 0 on
 * success; each failing step in the first two tests has a number of its own, so the status tells
 * which one failed.
 */
#include "posix/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/child_process.h"

namespace korvade::host {
namespace {

using korvade::testing::runInChild;

// Started with its standard descriptors closed, the program must not hand their
// numbers to the files it opens: console lines would be written into them.
TEST(PrepareProcess, FillsClosedStandardDescriptorsBeforeAnyFileIsOpened) {
    const int status = runInChild([] {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        prepareProcess();
        const int file = ::open("/dev/zero", O_RDONLY);
        // open() takes the lowest free number, so a result of 0, 1 or 2 would mean that
        // prepareProcess() had left that number free.
        if (file <= STDERR_FILENO) return 1;
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1) return 2;
        }
        return ::write(STDOUT_FILENO, "x", 1) == 1 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(PrepareProcess, LeavesOpenDescriptorsAlone) {
    const int status = runInChild([] {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) return 1;
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        prepareProcess();
        if (::write(STDOUT_FILENO, "kept", 4) != 4) return 2;
        char got[4] = {};
        // The bytes arrive here only if descriptor 1 is still the pipe.
        return ::read(pipeEnds[0], got, 4) == 4 && got[0] == 'k' ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(PrepareProcess, IgnoresBrokenPipesAndFileSizeLimits) {
    const int status = runInChild([] {
        prepareProcess();
        struct sigaction pipeAction {};
        struct sigaction sizeAction {};
        ::sigaction(SIGPIPE, nullptr, &pipeAction);
        ::sigaction(SIGXFSZ, nullptr, &sizeAction);
        return pipeAction.sa_handler == SIG_IGN && sizeAction.sa_handler == SIG_IGN ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace korvade::host
