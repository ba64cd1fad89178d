#include "posix/host_lookup.h"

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
    // A directory is listed once in a run: what a test makes or removes behind the
    // lookup's back is seen once the lookup is told to list it again.
    void listAgain(const Resolved& inDoors) { lookup_.relist(inDoors.directory); }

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
    const Resolved first = lookup_.find(doorPath, Intent::creating);
    EXPECT_EQ(first.kind, Resolved::Kind::existing);
    fs::remove(doorFile_);
    listAgain(first);

    const Resolved opened = lookup_.find(doorPath, Intent::writing);
    EXPECT_EQ(opened.kind, Resolved::Kind::missing);
    EXPECT_EQ(opened.drive, 3);
    EXPECT_EQ(opened.hostPath, doorFile_.string());
    makeDoorFile();
    const Resolved created = lookup_.find(doorPath, Intent::creating);
    EXPECT_EQ(created.kind, Resolved::Kind::missing);
    EXPECT_EQ(created.drive, 3);
    EXPECT_EQ(created.hostPath, doorFile_.string());
    listAgain(created);
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::existing);

    fs::remove(doorFile_);
    listAgain(created);
    EXPECT_EQ(lookup_.find(doorPath, Intent::writing).kind, Resolved::Kind::missing);
    makeDoorFile();
    listAgain(created);
    EXPECT_EQ(lookup_.find("D:\\DOORS\\DORINFO2.DEF", Intent::creating).kind,
              Resolved::Kind::missing);
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::existing);
}

// Every open ends what the open before left, whatever it is for; asking for the current
// drive and directory does not.
TEST_F(HostLookupTest, OnlyAnOpenOrACreateEndsTheReuse) {
    const Resolved opened = lookup_.find(doorPath, Intent::writing);
    EXPECT_EQ(opened.kind, Resolved::Kind::missing);
    EXPECT_EQ(lookup_.currentDrive(), 3);
    EXPECT_EQ(lookup_.currentDirectory(0), "doors");
    makeDoorFile();
    listAgain(opened);
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::missing);

    fs::remove(doorFile_);
    listAgain(opened);
    EXPECT_EQ(lookup_.find(doorPath, Intent::writing).kind, Resolved::Kind::missing);
    makeDoorFile();
    listAgain(opened);
    EXPECT_EQ(lookup_.find(doorPath, Intent::reading).kind, Resolved::Kind::existing);
    EXPECT_EQ(lookup_.find(doorPath, Intent::creating).kind, Resolved::Kind::existing);
}

// The causes that a lookup makes where it fails: every answering entry of an ambiguous
// name, up to eight and then how many more; for an emulator's alias, the entries it was
// made for, or that there are none; a name with no drive letter; two separators in a row.
TEST_F(HostLookupTest, FailuresCarryWhatTheLookupMet) {
    const fs::path doors = root_ / "doors";
    for (const char* name : {"node1.cfg", "Node1.cfg", "nOde1.cfg", "noDe1.cfg", "nodE1.cfg",
                             "node1.Cfg", "node1.cFg", "node1.cfG", "NODE1.cfg", "NODE1.CFG"}) {
        korvade::testing::writeFile(doors / name, "twin");
    }
    korvade::testing::writeFile(doors / "node1.config", "the sysop's");
    korvade::testing::writeFile(doors / "node1.con", "planted");
    struct Case {
        const char* what;
        const char* name;
        Intent intent;
        std::string cause;
    };
    const Case cases[] = {
        {"ten twins", "D:\\DOORS\\NODE1.CFG", Intent::reading,
         "10 entries in " + doors.string() +
             " answer to NODE1.CFG: NODE1.CFG, NODE1.cfg, Node1.cfg, nOde1.cfg, noDe1.cfg, "
             "nodE1.cfg, node1.Cfg, node1.cFg and 2 more; a DOS name must name exactly one"},
        // A name typed long and cut to 8.3 (node1.config as NODE1.CON): the entry of the cut
        // form and the long one are twins alike.
        {"twins of a cut name", "D:\\DOORS\\NODE1.CON", Intent::readingCutName,
         "2 entries in " + doors.string() +
             " answer to NODE1.CON: node1.con, node1.config; a DOS name must name exactly "
             "one"},
        {"an emulator's alias", "D:\\ZZZZZZ~1\\X", Intent::reading,
         "no directory in " + root_.string() +
             " answers to ZZZZZZ~1; ZZZZZZ~1 is a DOS emulator's alias, which korvade does "
             "not make, and no entry there has an 8.3 name that begins with ZZZZZZ"},
        {"no drive letter", "5:\\X", Intent::reading, "5: is no drive: the drives are A: to Z:"},
        {"no separator", "D:X", Intent::reading,
         "a full path begins with a drive letter, a colon and a separator"},
        {"two separators in a row", "D:\\DOORS\\\\X", Intent::reading,
         "two separators in a row leave a directory of the name unnamed"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        const Resolved failed = lookup_.find(item.name, item.intent);
        ASSERT_EQ(failed.kind, Resolved::Kind::failed);
        EXPECT_EQ(failed.failure->lastFailure.cause, item.cause);
    }

    // A missing file is no failure of the lookup; its cause is made when it is one.
    const Resolved missing = lookup_.find("D:\\DOORS\\DORINF~1.DEF", Intent::reading);
    ASSERT_EQ(missing.kind, Resolved::Kind::missing);
    korvade::testing::writeFile(doors / "dorinformation", "old");
    listAgain(missing);
    EXPECT_EQ(lookup_.whyMissing("D:\\DOORS\\DORINF~1.DEF", missing, Intent::reading),
              "no entry in " + doors.string() +
                  " answers to DORINF~1.DEF; DORINF~1.DEF is a DOS emulator's alias, which "
                  "korvade does not make: dorinformation answers as DORINFOR.MAT");
}

// A DOS name typed as a host path on a mapped drive names the host path it reached,
// its trailing separator kept, as the sysop typed it.
TEST_F(HostLookupTest, AHostPathOnAMappedDriveKeepsItsTrailingSeparatorInTheCause) {
    const std::string variable = "KORVADE_DRIVE_C=" + root_.string();
    const char* const mapped[] = {variable.c_str(), nullptr};
    HostLookup onC{DosDrives::fromEnvironment(mapped, searchableDirectory)};
    const Resolved missing = onC.find("C:/NOTHERE/", Intent::reading);
    ASSERT_EQ(missing.kind, Resolved::Kind::failed);
    EXPECT_EQ(missing.failure->lastFailure.cause,
              "C: is " + root_.string() + " (KORVADE_DRIVE_C), so C:\\NOTHERE\\ is " +
                  (root_ / "nothere").string() + "/, and no directory in " + root_.string() +
                  " answers to NOTHERE");
}

// Without any drive variable C: is the host's root: a DOS name that is missing right below
// it, as C:\WC\NODE1.CFG is where the emulator's C: was meant, says so; one missing deeper
// down, and one on a C: mapped onto / by its variable, do not.
TEST_F(HostLookupTest, AMissingNameBelowTheHostsRootSaysThatCIsTheRoot) {
    HostLookup onRoot{DosDrives{}};
    const std::string rootNote = "; C: is / because no KORVADE_DRIVE_C is set";
    const std::string absent = "KORVADE" + root_.filename().string();
    const Resolved directory = onRoot.find("C:\\" + absent + "\\NODE1.CFG", Intent::reading);
    ASSERT_EQ(directory.kind, Resolved::Kind::failed);
    EXPECT_EQ(directory.failure->lastFailure.cause,
              "no directory in / answers to " + absent + rootNote);
    const Resolved file = onRoot.find("C:\\" + absent, Intent::reading);
    ASSERT_EQ(file.kind, Resolved::Kind::missing);
    EXPECT_EQ(onRoot.whyMissing("C:\\" + absent, file, Intent::reading),
              "no entry in / answers to " + absent + rootNote);

    const std::string deeper = "C:" + root_.string() + "\\NOWHERE\\NODE1.CFG";
    const Resolved deep = onRoot.find(deeper, Intent::reading);
    ASSERT_EQ(deep.kind, Resolved::Kind::failed);
    EXPECT_EQ(deep.failure->lastFailure.cause,
              "no directory in " + root_.string() + " answers to NOWHERE");

    const char* const mappedOnRoot[] = {"KORVADE_DRIVE_C=/", nullptr};
    HostLookup byVariable{DosDrives::fromEnvironment(mappedOnRoot, searchableDirectory)};
    const Resolved mapped = byVariable.find("C:\\" + absent + "\\NODE1.CFG", Intent::reading);
    ASSERT_EQ(mapped.kind, Resolved::Kind::failed);
    EXPECT_EQ(mapped.failure->lastFailure.cause, "no directory in / answers to " + absent);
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
        std::string cause;
    };
    const std::string form = "a full path begins with a drive letter, a colon and a separator";
    const std::string notMapped =
        "drive Q: is not mapped: set KORVADE_DRIVE_Q to its host directory";
    const std::string unresolved = unusable + ": no such directory";
    const Case cases[] = {
        {"colon not followed by a separator", "D:DOORS\\DORINFO1.DEF", form},
        {"colon followed by the file name", "D:DORINFO1.DEF", form},
        {"the drive alone", "D:", form},
        {"no colon", "DX\\DOORS\\DORINFO1.DEF", form},
        {"a zero byte in the path", std::string("D:\\DOORS\\DORINFO1.DEF\0X", 23),
         "the name holds a zero byte"},
        {"a letter that names no drive", "Q:\\DOORS\\DORINFO1.DEF", notMapped},
        {"a letter that names no drive, by the host path", "Q:" + fromHostRoot, notMapped},
        {"a drive whose root cannot be resolved", "E:\\DOORS\\DORINFO1.DEF", unresolved},
        {"a drive whose root cannot be resolved, by the host path", "E:" + fromHostRoot,
         unresolved},
        {"no letter", "1:\\DOORS\\DORINFO1.DEF", "1: is no drive: the drives are A: to Z:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Intent intent : {Intent::reading, Intent::writing, Intent::creating}) {
            const Resolved resolved = lookup.find(c.fullPath, intent);
            EXPECT_EQ(resolved.kind, Resolved::Kind::failed);
            ASSERT_TRUE(resolved.failure);
            EXPECT_EQ(resolved.failure->reply.error, dos::pathNotFound);
            EXPECT_EQ(resolved.failure->lastFailure.extendedError, dos::pathNotFound);
            EXPECT_EQ(resolved.failure->lastFailure.cause, c.cause);
        }
    }
}

}  // namespace
}  // namespace korvade::host
