#include "posix/dry_run_file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/dos_text.h"
#include "support/scratch_directory.h"
#include "support/step_clock.h"

namespace korvade::host {
namespace {

namespace fs = std::filesystem;
using korvade::testing::runInChild;
using korvade::testing::ScratchDirectory;
using korvade::testing::writeFile;

// The user id that a root test takes to see what an ordinary account is refused.
constexpr uid_t nobody = 65534;

// What the dry run told of the opens for writing and creates it answered.
class Told : public DryRunListener {
  public:
    void writable(const PlannedWrite& write) override { writable_.push_back(write); }
    void answered(const PlannedWrite& write) override { answered_.push_back(write); }

    std::vector<PlannedWrite> writable_;
    std::vector<PlannedWrite> answered_;
};

// The dry run of the file services on the drives given, and what it tells.
struct DryRun {
    explicit DryRun(DosDrives drives) : files(std::move(drives), deadline) { dry.listen(told); }

    korvade::testing::StepClock clock;
    ReadDeadline deadline{clock};
    PosixFileServices files;
    DryRunFileServices dry{files};
    Told told;
};

class DryRunFileServicesTest : public ::testing::Test {
  protected:
    // The DOS full path of a name below the scratch directory, on C:, the host's root.
    std::string dosPath(std::string_view relative) const {
        return korvade::testing::dosPathOnC(root_, relative);
    }
    fs::path host(std::string_view relative) const { return root_ / relative; }
    // Every account may list and search the scratch directory, as a board's directories.
    void openToOthers() const {
        fs::permissions(root_, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    }

    const ScratchDirectory scratch_{ScratchDirectory::inTemporaryDirectory("korvade-probe-")};
    const fs::path root_ = scratch_.path();
    DryRun run_{DosDrives()};
    DryRunFileServices& probe_ = run_.dry;
};

// An entry is found and judged as the open of the file services plans it: for
// reading, what a name leads to; for writing, the entry itself, which must be a regular
// file that may be written or a character device.
TEST_F(DryRunFileServicesTest, LookFindsAndJudgesTheEntryAsTheOpenDoes) {
    writeFile(host("door/FILE.DEF"), "x");
    writeFile(host("door/READONLY.DEF"), "x");
    fs::permissions(host("door/READONLY.DEF"), fs::perms::owner_read);
    ASSERT_EQ(::mkfifo(host("door/PIPE.DEF").c_str(), 0644), 0);
    ASSERT_EQ(korvade::testing::makeSocketFile(host("door/SOCKET.DEF")), "");
    fs::create_symlink("/dev/null", host("door/NULL.DEF"));
    fs::create_symlink(host("door/FILE.DEF"), host("door/LINK.DEF"));
    fs::create_directory(host("door/DIR.DEF"));
    writeFile(host("twins/TWIN.DEF"), "x");
    writeFile(host("twins/twin.def"), "x");

    struct Case {
        const char* name;
        std::string relative;
        Access access;
        PlannedEntry::Kind kind;
        EntryType type;
        std::uint16_t error;  // of a failure
        std::string hostPath;
    };
    const std::string door = host("door").string();
    const std::vector<Case> cases = {
        {"a file for reading", "door/FILE.DEF", Access::readOnly, PlannedEntry::Kind::existing,
         EntryType::regularFile, 0, door + "/FILE.DEF"},
        {"a file for writing, found letters folded", "door/file.def", Access::writeOnly,
         PlannedEntry::Kind::existing, EntryType::regularFile, 0, door + "/FILE.DEF"},
        {"a FIFO for reading", "door/PIPE.DEF", Access::readOnly, PlannedEntry::Kind::existing,
         EntryType::fifo, 0, door + "/PIPE.DEF"},
        {"a socket for reading", "door/SOCKET.DEF", Access::readOnly, PlannedEntry::Kind::existing,
         EntryType::socket, 0, door + "/SOCKET.DEF"},
        {"a link to a device for reading", "door/NULL.DEF", Access::readOnly,
         PlannedEntry::Kind::existing, EntryType::characterDevice, 0, door + "/NULL.DEF"},
        {"a FIFO for writing", "door/PIPE.DEF", Access::writeOnly, PlannedEntry::Kind::failed,
         EntryType::fifo, dos::accessDenied, door + "/PIPE.DEF"},
        {"a socket for writing", "door/SOCKET.DEF", Access::writeOnly, PlannedEntry::Kind::failed,
         EntryType::socket, dos::accessDenied, door + "/SOCKET.DEF"},
        {"a link for writing", "door/LINK.DEF", Access::writeOnly, PlannedEntry::Kind::failed,
         EntryType::symbolicLink, dos::accessDenied, door + "/LINK.DEF"},
        {"a directory for writing", "door/DIR.DEF", Access::writeOnly, PlannedEntry::Kind::failed,
         EntryType::directory, dos::accessDenied, door + "/DIR.DEF"},
        {"a read-only file for writing", "door/READONLY.DEF", Access::writeOnly,
         PlannedEntry::Kind::failed, EntryType::regularFile, dos::accessDenied,
         door + "/READONLY.DEF"},
        {"a missing file for writing, named as a create names it", "door/DORINFO1.DEF",
         Access::writeOnly, PlannedEntry::Kind::missing, EntryType::other, 0,
         door + "/dorinfo1.def"},
        {"a missing directory", "nodir/FILE.DEF", Access::writeOnly, PlannedEntry::Kind::failed,
         EntryType::other, dos::pathNotFound, ""},
        {"two entries answering", "twins/TWIN.DEF", Access::writeOnly, PlannedEntry::Kind::failed,
         EntryType::other, dos::accessDenied, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlannedEntry probed = probe_.plan(dosPath(c.relative), c.access);
        EXPECT_EQ(probed.kind, c.kind);
        EXPECT_EQ(probed.hostPath, c.hostPath);
        if (c.kind == PlannedEntry::Kind::failed) {
            // The open that follows the plan gives the refusal.
            const DosReply refused = probe_.open(dosPath(c.relative), c.access);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error, c.error);
            if (!c.hostPath.empty()) {
                EXPECT_EQ(probed.type, c.type);
            }
        } else if (c.kind == PlannedEntry::Kind::existing) {
            EXPECT_EQ(probed.type, c.type);
        }
    }
    EXPECT_EQ(probe_.open(dosPath("door/DORINFO1.DEF"), Access::writeOnly).error,
              dos::fileNotFound);
    const DosReply created = probe_.create(dosPath("door/DORINFO1.DEF"), 0);
    ASSERT_TRUE(created.ok());
    ASSERT_EQ(run_.told.answered_.size(), 1u);
    EXPECT_EQ(run_.told.answered_[0].createdName, "dorinfo1.def");
    // Its writes, its cut and its close are recorded, and nothing else.
    EXPECT_TRUE(probe_.write(created.value, {}).ok());
    EXPECT_EQ(probe_.write(created.value, std::string_view("door\r\n")).value, 6);
    EXPECT_TRUE(probe_.close(created.value).ok());
    EXPECT_EQ(probe_.recordedBytes(), 6u);
    // Nothing was made on the way.
    EXPECT_FALSE(fs::exists(host("door/dorinfo1.def")));
    EXPECT_FALSE(fs::exists(host("nodir")));
}

// Outcomes of a child that takes another user's ids: 0 when every step held.
int asUser(uid_t user, const std::function<int()>& body) {
    return runInChild([&] {
        if (::setegid(nobody) != 0 || ::seteuid(user) != 0) return 100;
        return body();
    });
}

// How long ago a file was last written, by its time of change of data and the system's
// clock; through a link, of what the link leads to. A time ahead of the clock gives none.
TEST_F(DryRunFileServicesTest, ThePlanTellsHowLongAgoTheFileWasWritten) {
    writeFile(host("board/OLD.BBS"), "x");
    writeFile(host("board/NEW.BBS"), "x");
    writeFile(host("board/AHEAD.BBS"), "x");
    fs::create_symlink(host("board/OLD.BBS"), host("board/LINK.BBS"));
    const auto writtenAgo = [this](std::string_view relative, std::chrono::seconds ago) {
        const fs::file_time_type when = fs::file_time_type::clock::now() - ago;
        fs::last_write_time(host(relative), when);
    };
    writtenAgo("board/OLD.BBS", std::chrono::hours(3));
    writtenAgo("board/AHEAD.BBS", -std::chrono::hours(1));
    struct Case {
        std::string relative;
        std::chrono::seconds least;
        std::chrono::seconds most;
    };
    const std::vector<Case> cases = {
        {"BOARD\\OLD.BBS", std::chrono::hours(3), std::chrono::hours(3) + std::chrono::minutes(1)},
        {"BOARD\\LINK.BBS", std::chrono::hours(3), std::chrono::hours(3) + std::chrono::minutes(1)},
        {"BOARD\\NEW.BBS", std::chrono::seconds(0), std::chrono::minutes(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const PlannedEntry probed = probe_.plan(dosPath(c.relative), Access::readOnly);
        ASSERT_EQ(probed.kind, PlannedEntry::Kind::existing);
        ASSERT_TRUE(probed.age.has_value());
        EXPECT_GE(*probed.age, c.least);
        EXPECT_LE(*probed.age, c.most);
    }
    EXPECT_FALSE(probe_.plan(dosPath("BOARD\\AHEAD.BBS"), Access::readOnly).age.has_value());
    EXPECT_FALSE(probe_.plan(dosPath("BOARD\\NONE.BBS"), Access::readOnly).age.has_value());
}

// The right to write follows the effective ids, as the kernel judges the open and the
// create: root may, an account without write permission may not, and its refusal names
// the user beside the file's owner and mode.
TEST_F(DryRunFileServicesTest, WriteAccessIsTheEffectiveUsersRight) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user's ids";
    writeFile(host("door/DORINFO1.DEF"), "x");
    fs::permissions(host("door/DORINFO1.DEF"), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    openToOthers();
    const std::string existing = dosPath("door/DORINFO1.DEF");
    const std::string missing = dosPath("door/DORINFO2.DEF");
    const DosReply rewritten = probe_.open(existing, Access::writeOnly);
    EXPECT_TRUE(rewritten.ok());
    probe_.close(rewritten.value);
    EXPECT_EQ(probe_.open(missing, Access::writeOnly).error, dos::fileNotFound);
    const DosReply created = probe_.create(missing, 0);
    EXPECT_TRUE(created.ok());
    probe_.close(created.value);

    const int outcome = asUser(nobody, [&]() -> int {
        DryRun run{DosDrives()};
        if (run.dry.open(existing, Access::writeOnly).error != dos::accessDenied) return 1;
        const Failure file = run.dry.lastFailure();
        if (file.cause.find("Permission denied") == std::string::npos) return 2;
        if (file.cause.find("korvade runs as") == std::string::npos) return 3;
        if (file.cause.find("mode 0644") == std::string::npos) return 4;
        if (run.dry.open(missing, Access::writeOnly).error != dos::fileNotFound) return 5;
        if (run.dry.create(missing, 0).error != dos::accessDenied) return 5;
        if (run.dry.lastFailure().cause.find(host("door").string()) == std::string::npos) {
            return 6;
        }
        return 0;
    });
    EXPECT_EQ(outcome, 0);
}

// A lock of another holder that would refuse the open's exclusive locks, whichever kind,
// is found; the probe holds no lock once it has answered.
TEST_F(DryRunFileServicesTest, LocksOfOtherHoldersRefuseAndNoneIsLeftHeld) {
    const fs::path file = host("door/DORINFO1.DEF");
    writeFile(file, "x");
    const std::string dos = dosPath("door/DORINFO1.DEF");
    struct Case {
        const char* name;
        std::function<bool(int fd)> hold;
        std::string inCause;
    };
    const std::vector<Case> cases = {
        {"none", [](int) { return true; }, ""},
        // Read from /proc/locks, which names the process that took it.
        {"flock shared", [](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; },
         "process " + std::to_string(::getpid()) + ": its shared flock lock"},
        {"flock exclusive", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; },
         "process " + std::to_string(::getpid()) + ": its exclusive flock lock"},
        {"OFD read lock",
         [](int fd) {
             struct flock region {};
             region.l_type = F_RDLCK;
             region.l_whence = SEEK_SET;
             return ::fcntl(fd, F_OFD_SETLK, &region) == 0;
         },
         "lslocks or fuser"},
        {"POSIX write lock",
         [](int fd) {
             struct flock region {};
             region.l_type = F_WRLCK;
             region.l_whence = SEEK_SET;
             return ::fcntl(fd, F_SETLK, &region) == 0;
         },
         "process " + std::to_string(::getpid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int holder = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(c.hold(holder));
        run_.told.answered_.clear();
        const DosReply opened = probe_.open(dos, Access::writeOnly);
        const Failure refusal = probe_.lastFailure();
        ::close(holder);
        if (opened.ok()) {
            ASSERT_EQ(run_.told.answered_.size(), 1u);
            EXPECT_EQ(run_.told.answered_[0].locksNotAsked, "");
            probe_.close(opened.value);
        }
        EXPECT_EQ(!opened.ok(), !c.inCause.empty());
        if (!opened.ok()) {
            EXPECT_EQ(opened.error, dos::accessDenied);
            EXPECT_EQ(refusal.extendedError, dos::sharingViolation);
            EXPECT_NE(refusal.cause.find(c.inCause), std::string::npos) << refusal.cause;
            EXPECT_NE(refusal.cause.find(file.string()), std::string::npos);
            EXPECT_NE(refusal.cause.find("a run tries again for 2 s"), std::string::npos)
                << refusal.cause;
        }
        const int after = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0) << "the probe left a lock held";
        ::close(after);
    }
}

TEST_F(DryRunFileServicesTest, LocksAreNotAskedOfAFileThatCannotBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user's ids";
    const fs::path file = host("door/DORINFO1.DEF");
    writeFile(file, "x");
    fs::permissions(file, fs::perms::owner_write | fs::perms::others_write);
    openToOthers();
    const std::string dos = dosPath("door/DORINFO1.DEF");
    const int outcome = asUser(nobody, [&]() -> int {
        DryRun run{DosDrives()};
        if (!run.dry.open(dos, Access::writeOnly).ok()) return 1;
        if (run.told.answered_.size() != 1) return 3;
        return run.told.answered_[0].locksNotAsked == "Permission denied" ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0);
}

TEST_F(DryRunFileServicesTest, TheDriveTableAndTheUser) {
    const DriveTable plain = setupFactsOf(DosDrives()).drives;
    EXPECT_FALSE(plain.fromVariables);
    ASSERT_EQ(plain.drives.size(), 1u);
    EXPECT_EQ(plain.drives[0].letter, 'C');
    EXPECT_EQ(plain.drives[0].root, "/");

    const std::string variable = "KORVADE_DRIVE_D=" + root_.string() + "/";
    const std::string unusable = "KORVADE_DRIVE_E=relative";
    const char* environment[] = {variable.c_str(), unusable.c_str(), nullptr};
    const DosDrives mapped = DosDrives::fromEnvironment(environment, searchableDirectory);
    // C: stays the host's root without its own variable; an unusable drive has no root.
    const DriveTable table = setupFactsOf(mapped).drives;
    EXPECT_TRUE(table.fromVariables);
    ASSERT_EQ(table.drives.size(), 2u);
    EXPECT_EQ(table.drives[0].letter, 'C');
    EXPECT_EQ(table.drives[0].root, "/");
    EXPECT_EQ(table.drives[1].letter, 'D');
    EXPECT_EQ(table.drives[1].root, fs::canonical(root_).string());

    const RunUser user = setupFactsOf(DosDrives()).user;
    EXPECT_EQ(user.uid, ::geteuid());
    EXPECT_EQ(user.gid, ::getegid());
    if (user.uid == 0) {
        EXPECT_EQ(user.name, "root");
    }
}

}  // namespace
}  // namespace korvade::host
