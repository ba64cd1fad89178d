#include "posix/sharing_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_directory.h"

namespace korvade::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How another program holds the file: an flock(2) lock, a POSIX record lock (fcntl) or
// an open-file-description lock, shared (reading) or exclusive (writing).
enum class HolderLock { flock, record, openFile };

class SharingLocksTest : public ::testing::Test {
  protected:
    void SetUp() override { std::ofstream(path_) << "the door file"; }
    void TearDown() override {
        if (fd_ != -1) ::close(fd_);
        letGo();
    }

    int open() {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        return fd_;
    }
    // A descriptor of its own: its locks meet ours as another process's would.
    void hold(HolderLock lock, LockMode mode) {
        holder_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_NE(holder_, -1);
        struct flock region {};
        region.l_type = mode == LockMode::exclusive ? F_WRLCK : F_RDLCK;
        region.l_whence = SEEK_SET;
        switch (lock) {
            case HolderLock::flock:
                ASSERT_EQ(::flock(holder_, mode == LockMode::exclusive ? LOCK_EX : LOCK_SH), 0);
                break;
            case HolderLock::record:
                ASSERT_EQ(::fcntl(holder_, F_SETLK, &region), 0);
                break;
            case HolderLock::openFile:
                ASSERT_EQ(::fcntl(holder_, F_OFD_SETLK, &region), 0);
                break;
        }
    }
    void letGo() {
        if (holder_ != -1) ::close(holder_);
        holder_ = -1;
    }
    // Whether a third descriptor could take the lock of an exclusive open now.
    bool freeForWriting() const {
        const int other = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        const bool free =
            ::flock(other, LOCK_EX | LOCK_NB) == 0 && ::fcntl(other, F_OFD_SETLK, &region) == 0;
        ::close(other);
        return free;
    }

    const korvade::testing::ScratchDirectory scratch_{
        korvade::testing::ScratchDirectory::inTemporaryDirectory("korvade-locks-")};
    const fs::path path_ = scratch_.path() / "DOOR.DEF";
    int fd_ = -1;
    int holder_ = -1;
};

// Every kind of lock that another holder keeps is waited for until the wait's budget
// (2 s at an open, a short one here) is spent; the refusal then names the lock and, for a
// record lock, its process. A reader's shared lock refuses a writer, and a writer's lock
// refuses everyone.
TEST_F(SharingLocksTest, LockHeldThroughoutIsTriedForTwoSecondsAndTellsItsHolder) {
    struct Case {
        const char* name;
        HolderLock lock;
        LockMode held;
        LockMode wanted;
        LockRefusal::Kind kind;
        std::optional<LockMode> holderMode;
        bool holderPidKnown;
    };
    const Case cases[] = {
        {"a reader's flock -s", HolderLock::flock, LockMode::shared, LockMode::exclusive,
         LockRefusal::Kind::flock, std::nullopt, false},
        {"a writer's flock", HolderLock::flock, LockMode::exclusive, LockMode::shared,
         LockRefusal::Kind::flock, LockMode::exclusive, false},
        {"a reader's fcntl read lock", HolderLock::record, LockMode::shared, LockMode::exclusive,
         LockRefusal::Kind::record, LockMode::shared, true},
        {"a writer's lockf", HolderLock::record, LockMode::exclusive, LockMode::shared,
         LockRefusal::Kind::record, LockMode::exclusive, true},
        {"a reader's open-file-description lock", HolderLock::openFile, LockMode::shared,
         LockMode::exclusive, LockRefusal::Kind::openFile, LockMode::shared, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hold(c.lock, c.held);
        ASSERT_NE(open(), -1);
        WaitTimer wait(50ms);
        const std::optional<LockRefusal> refused = takeSharingLocks(fd_, c.wanted, &wait);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind, c.kind);
        EXPECT_EQ(refused->holderMode, c.holderMode);
        EXPECT_EQ(refused->holderPid, c.holderPidKnown ? ::getpid() : 0);
        EXPECT_TRUE(wait.spent());
        // Nothing of the pair is kept: once the holder goes, the file is free.
        letGo();
        EXPECT_TRUE(freeForWriting());
        ::close(fd_);
        fd_ = -1;
    }
}

// A holder that lets go while the open waits hands the file over at once, and the file
// is then locked as any open's.
TEST_F(SharingLocksTest, LockLetGoDuringTheWaitIsTaken) {
    for (const HolderLock lock : {HolderLock::flock, HolderLock::openFile}) {
        SCOPED_TRACE(lock == HolderLock::flock ? "flock" : "open-file-description lock");
        hold(lock, LockMode::shared);
        ASSERT_NE(open(), -1);
        std::thread letGoSoon([this] {
            std::this_thread::sleep_for(50ms);
            letGo();
        });
        WaitTimer wait(2000ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(takeSharingLocks(fd_, LockMode::exclusive, &wait), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
        letGoSoon.join();
        EXPECT_FALSE(wait.spent());
        EXPECT_FALSE(freeForWriting());
        ::close(fd_);
        fd_ = -1;
    }
}

// No lock held, or no wait given (the create, which gives way at once): no timer armed.
TEST_F(SharingLocksTest, FreeFileOrNoWaitArmsNoTimer) {
    ASSERT_NE(open(), -1);
    WaitTimer wait(2000ms);
    EXPECT_EQ(takeSharingLocks(fd_, LockMode::exclusive, &wait), std::nullopt);
    EXPECT_FALSE(wait.armed());
    ::close(fd_);
    hold(HolderLock::record, LockMode::shared);
    ASSERT_NE(open(), -1);
    const std::optional<LockRefusal> refused = takeSharingLocks(fd_, LockMode::exclusive, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, LockRefusal::Kind::recordOrOpenFile);
}

extern "C" void noteSignal(int /*signalNumber*/) {}

// Only the wait's own timer ends it: another signal whose handler does not restart the
// call interrupts the wait, which goes on, and the holder's letting go still hands the
// file over. Once the wait is over, the alarm's action is what it was.
TEST_F(SharingLocksTest, AnotherSignalDoesNotEndTheWait) {
    struct sigaction action {};
    action.sa_handler = noteSignal;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    struct sigaction alarmBefore {};
    ASSERT_EQ(::sigaction(SIGALRM, nullptr, &alarmBefore), 0);
    hold(HolderLock::flock, LockMode::exclusive);
    ASSERT_NE(open(), -1);
    const pthread_t waiter = ::pthread_self();
    std::thread other([this, waiter] {
        std::this_thread::sleep_for(30ms);
        ::pthread_kill(waiter, SIGUSR1);
        std::this_thread::sleep_for(100ms);
        letGo();
    });
    {
        WaitTimer wait(2000ms);
        EXPECT_EQ(takeSharingLocks(fd_, LockMode::shared, &wait), std::nullopt);
        EXPECT_FALSE(wait.spent());
    }
    other.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    struct sigaction alarmAfter {};
    ASSERT_EQ(::sigaction(SIGALRM, nullptr, &alarmAfter), 0);
    EXPECT_EQ(alarmAfter.sa_handler, alarmBefore.sa_handler);
}

TEST(LeaseRefusalCause, NamesALeaseNotALock) {
    EXPECT_EQ(leaseRefusalCause("/srv/bbs/doors/dorinfo1.def", true),
              "/srv/bbs/doors/dorinfo1.def stayed leased by another process for 2 s: its lease "
              "(fcntl F_SETLEASE), which korvade's open for writing broke, was not given up; "
              "lslocks or fuser /srv/bbs/doors/dorinfo1.def names the holder");
}

TEST(LockRefusalCause, NamesThePathTheLockAndItsHolder) {
    using Kind = LockRefusal::Kind;
    const std::string path = "/srv/bbs/doors/dorinfo1.def";
    struct Case {
        const char* name;
        LockMode wanted;
        LockRefusal refusal;
        std::string cause;
    };
    const std::string names = "; lslocks or fuser /srv/bbs/doors/dorinfo1.def names the holder";
    const Case cases[] = {
        {"a reader's flock",
         LockMode::exclusive,
         {Kind::flock, std::nullopt, 0},
         path +
             " stayed locked by another process for 2 s: its flock lock refused the "
             "exclusive lock korvade takes to write the file" +
             names},
        {"a writer's flock",
         LockMode::shared,
         {Kind::flock, LockMode::exclusive, 0},
         path +
             " stayed locked by another process for 2 s: its exclusive flock lock refused "
             "the shared lock korvade takes to read the file" +
             names},
        {"a record lock",
         LockMode::exclusive,
         {Kind::record, LockMode::shared, 4242},
         path + " stayed locked by process 4242 for 2 s: its record read lock (fcntl or "
                "lockf) refused the exclusive lock korvade takes to write the file"},
        {"an open-file-description lock",
         LockMode::shared,
         {Kind::openFile, LockMode::exclusive, 0},
         path +
             " stayed locked by another process for 2 s: its open-file-description write "
             "lock refused the shared lock korvade takes to read the file" +
             names},
        {"a lock let go before it was asked about",
         LockMode::exclusive,
         {Kind::recordOrOpenFile, std::nullopt, 0},
         path +
             " stayed locked by another process for 2 s: its record or "
             "open-file-description lock refused the exclusive lock korvade takes to write "
             "the file" +
             names},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lockRefusalCause(path, c.wanted, c.refusal), c.cause);
    }
}

// The flock(2) holders of a file, read from the kernel's table by device and inode: a
// waiter holds nothing, another inode or device is another file, and a shared holder
// refuses only an exclusive lock.
TEST(FlockHolderIn, FindsTheHolderOfTheFileByDeviceAndInode) {
    const std::string table =
        "1: POSIX  ADVISORY  WRITE 300 fd:01:1234 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 400 fd:01:9999 0 EOF\n"
        "3: FLOCK  ADVISORY  WRITE 401 fe:01:1234 0 EOF\n"
        "4: -> FLOCK  ADVISORY  WRITE 402 fd:01:1234 0 EOF\n"
        "5: FLOCK  ADVISORY  READ  403 fd:01:1234 0 EOF\n";
    struct Case {
        const char* name;
        std::string table;
        LockMode wanted;
        int holder;  // 0: none found
        LockMode holderMode = LockMode::shared;
    };
    const std::vector<Case> cases = {
        {"shared holder against an exclusive lock", table, LockMode::exclusive, 403},
        {"shared holder against a shared lock", table, LockMode::shared, 0},
        {"exclusive holder against a shared lock",
         "7: FLOCK  ADVISORY  WRITE 500 fd:01:1234 0 EOF\n", LockMode::shared, 500,
         LockMode::exclusive},
        {"no line for the file", table.substr(0, table.find("5:")), LockMode::exclusive, 0},
        {"an empty table", "", LockMode::exclusive, 0},
        {"a truncated line", "5: FLOCK  ADVISORY  READ  403 fd:01:12", LockMode::exclusive, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<LockRefusal> found = flockHolderIn(c.table, 0xfd, 1, 1234, c.wanted);
        ASSERT_EQ(found.has_value(), c.holder != 0);
        if (!found) continue;
        EXPECT_EQ(found->kind, LockRefusal::Kind::flock);
        EXPECT_EQ(found->holderPid, c.holder);
        EXPECT_EQ(found->holderMode, c.holderMode);
    }
}

}  // namespace
}  // namespace korvade::host
