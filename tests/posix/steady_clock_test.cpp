#include "posix/steady_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace korvade::host {
namespace {

using namespace std::chrono_literals;

// The host's clock, which every other test replaces by one of its own: its waits take at
// least the time asked, and a wait for bytes ends as soon as the descriptor has a byte
// or the end of its data.
TEST(SteadyClock, WaitsTakeTheTimeAskedAndBytesEndThem) {
    SteadyClock clock;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);

    auto start = clock.now();
    clock.pause(20ms);
    EXPECT_GE(clock.now() - start, 20ms);

    // Nothing to read while the writer stays: the whole time passes.
    start = clock.now();
    EXPECT_FALSE(clock.waitForBytes(pipeEnds[0], 20ms));
    EXPECT_GE(clock.now() - start, 20ms);

    ASSERT_EQ(::write(pipeEnds[1], "x", 1), 1);
    EXPECT_TRUE(clock.waitForBytes(pipeEnds[0], 10s));
    EXPECT_TRUE(clock.waitForBytes(pipeEnds[0], std::nullopt));
    char byte = 0;
    ASSERT_EQ(::read(pipeEnds[0], &byte, 1), 1);

    // The writer gone: the end of the data is there to read.
    ::close(pipeEnds[1]);
    start = clock.now();
    EXPECT_TRUE(clock.waitForBytes(pipeEnds[0], 10s));
    EXPECT_LT(clock.now() - start, 5s);
    ::close(pipeEnds[0]);
}

}  // namespace
}  // namespace korvade::host
