#include "host/host_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/scratch_directory.h"

namespace korvade::host {
namespace {

namespace fs = std::filesystem;

// D: on a scratch directory that holds DOORS, and the lookup on it. The working
// directory is DOORS while a test runs.
class HostLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(root_ / "doors");
        previousDirectory_ = fs::current_path();
        fs::current_path(root_ / "doors");
    }
    void TearDown() override { fs::current_path(previousDirectory_); }

    static DosDrives drivesOn(const fs::path& root) {
        const std::string variable = "KORVADE_DRIVE_D=" + root.string();
        const char* const environment[] = {variable.c_str(), nullptr};
        return DosDrives::fromEnvironment(environment, searchableDirectory);
    }
    void makeDoorFile() const { korvade::testing::writeFile(doorFile_, "made meanwhile"); }

    const korvade::testing::ScratchDirectory scratch_{
        korvade::testing::ScratchDirectory::inTemporaryDirectory("korvade-lookup-")};
    const fs::path root_ = fs::canonical(scratch_.path());
    const fs::path doorFile_ = root_ / "doors" / "dorinfo1.def";
    HostLookup lookup_{drivesOn(root_)};
    fs::path previousDirectory_;
};

constexpr const char* doorPath = "D:\\DOORS\\DORINFO1.DEF";

// The create that follows an open for writing which found no file makes it where that
// open looked, without looking again: a file made in between is not seen. The create
// reuses the lookup once, and only when it names the same file.
TEST_F(HostLookupTest, ACreateReusesTheLookupOfTheOpenRightBeforeIt) {
    makeDoorFile();
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::existing);
    fs::remove(doorFile_);

    const Resolved opened = lookup_.find(doorPath, Intent::writing);
    EXPECT_EQ(opened.kind, Resolved::Kind::missing);
    EXPECT_EQ(opened.drive, 3);
    EXPECT_EQ(opened.hostPath, doorFile_.string());
    makeDoorFile();
    const Resolved created = lookup_.find(doorPath, Intent::creating);
    EXPECT_EQ(created.kind, Resolved::Kind::missing);
    EXPECT_EQ(created.drive, 3);
    EXPECT_EQ(created.hostPath, doorFile_.string());
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::existing);

    fs::remove(doorFile_);
    EXPECT_EQ(lookup_.find(doorPath, Intent::writing).kind, Resolved::Kind::missing);
    makeDoorFile();
    EXPECT_EQ(lookup_.find("D:\\DOORS\\DORINFO2.DEF", Intent::creating).kind,
              Resolved::Kind::missing);
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::existing);
}

// Every open ends what the open before left, whatever it is for; asking for the current
// drive and directory does not.
TEST_F(HostLookupTest, OnlyAnOpenOrACreateEndsTheReuse) {
    EXPECT_EQ(lookup_.find(doorPath, Intent::writing).kind, Resolved::Kind::missing);
    EXPECT_EQ(lookup_.currentDrive(), 3);
    EXPECT_EQ(lookup_.currentDirectory(0), "doors");
    makeDoorFile();
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::missing);

    fs::remove(doorFile_);
    EXPECT_EQ(lookup_.find(doorPath, Intent::writing).kind, Resolved::Kind::missing);
    makeDoorFile();
    EXPECT_EQ(lookup_.find(doorPath, Intent::reading).kind, Resolved::Kind::existing);
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::existing);
}

// A full path must begin with a drive letter, a colon and a separator, on a drive that
// has a root; each way to miss that fails alone with path not found (3), even where the
// path would lead to a file if read otherwise: the drive's root is never taken for the
// current directory, and a letter without a root never for another drive.
TEST_F(HostLookupTest, AFullPathLeadsNowhereWithoutItsSeparatorOrItsDrive) {
    makeDoorFile();
    const std::string unusable = "KORVADE_DRIVE_E=" + (root_ / "nowhere").string();
    const std::string mapped = "KORVADE_DRIVE_D=" + root_.string();
    const char* const environment[] = {mapped.c_str(), unusable.c_str(), nullptr};
    HostLookup lookup(DosDrives::fromEnvironment(environment, searchableDirectory));
    ASSERT_EQ(lookup.find(doorPath, Intent::reading).kind, Resolved::Kind::existing);
    // The door file by its path from the host's root, as a drive on / would find it.
    std::string fromHostRoot = doorFile_.string();
    for (char& byte : fromHostRoot) {
        if (byte == '/') byte = '\\';
    }
    struct Case {
        const char* name;
        std::string fullPath;
    };
    const Case cases[] = {
        {"colon not followed by a separator", "D:DOORS\\DORINFO1.DEF"},
        {"colon followed by the file name", "D:DORINFO1.DEF"},
        {"the drive alone", "D:"},
        {"no colon", "DX\\DOORS\\DORINFO1.DEF"},
        {"a zero byte in the path", std::string("D:\\DOORS\\DORINFO1.DEF\0X", 23)},
        {"a letter that names no drive", "Q:\\DOORS\\DORINFO1.DEF"},
        {"a letter that names no drive, by the host path", "Q:" + fromHostRoot},
        {"a drive whose root cannot be resolved", "E:\\DOORS\\DORINFO1.DEF"},
        {"a drive whose root cannot be resolved, by the host path", "E:" + fromHostRoot},
        {"no letter", "1:\\DOORS\\DORINFO1.DEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Intent intent : {Intent::reading, Intent::writing, Intent::creating}) {
            const Resolved resolved = lookup.find(c.fullPath, intent);
            EXPECT_EQ(resolved.kind, Resolved::Kind::failed);
            ASSERT_TRUE(resolved.failure);
            EXPECT_EQ(resolved.failure->reply.error, dos::pathNotFound);
            EXPECT_EQ(resolved.failure->extendedError, dos::pathNotFound);
        }
    }
}

}  // namespace
}  // namespace korvade::host
