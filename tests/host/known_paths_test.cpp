#include "host/known_paths.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvade::host {
namespace {

// Where the walk of a full path goes on, on drives whose roots are the host's root: the
// host directory of the start, or "/" for the root.
void expectStart(KnownPaths& known, std::string_view fullPath, std::size_t at,
                 std::string_view hostPath) {
    SCOPED_TRACE(std::string(fullPath));
    const KnownPaths::WalkStart start = known.follow(fullPath);
    EXPECT_EQ(start.separator, at);
    EXPECT_EQ(start.hostDirectory.empty() ? "/" : start.hostDirectory, hostPath);
}

// The walk of C:\TMP\A\F found TMP at /tmp and A at /tmp/Alpha.
void walkTmpA(KnownPaths& known) {
    EXPECT_EQ(known.follow("C:\\TMP\\A\\F").separator, 2U);
    known.add(6, "/tmp");
    known.add(8, "/tmp/Alpha");
}

TEST(KnownPaths, NothingIsKnownAtFirst) {
    KnownPaths known;
    expectStart(known, "C:\\TMP\\X", 2, "/");
}

TEST(KnownPaths, TheNextPathGoesOnFromTheDirectoriesItShares) {
    struct Case {
        const char* name;
        const char* fullPath;
        std::size_t at;
        const char* hostPath;
    };
    const Case cases[] = {
        {"both directories", "C:\\TMP\\A\\G", 8, "/tmp/Alpha"},
        {"letters folded", "c:\\tmp\\a\\G", 8, "/tmp/Alpha"},
        {"slashes for backslashes", "C:/TMP/A/G", 8, "/tmp/Alpha"},
        {"deeper", "C:\\TMP\\A\\B\\G", 8, "/tmp/Alpha"},
        {"a longer name is another directory", "C:\\TMP\\AB\\G", 6, "/tmp"},
        {"a directory's name as the last component", "C:\\TMP\\A", 6, "/tmp"},
        {"another directory from the root", "C:\\VAR\\A\\G", 2, "/"},
        {"another drive", "D:\\TMP\\A\\G", 2, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KnownPaths known;
        walkTmpA(known);
        expectStart(known, c.fullPath, c.at, c.hostPath);
    }
}

TEST(KnownPaths, APathForgetsWhatItDoesNotShare) {
    KnownPaths known;
    walkTmpA(known);
    expectStart(known, "C:\\TMP\\B\\G", 6, "/tmp");
    known.add(8, "/tmp/beta");
    expectStart(known, "C:\\TMP\\A\\G", 6, "/tmp");
    expectStart(known, "C:\\TMP\\B\\G", 6, "/tmp");
}

TEST(KnownPaths, TheWorkingDirectoryIsKnownByItsExactBytes) {
    KnownPaths known;
    known.knowWorkingDirectory('C', "/", "/tmp/Board");
    expectStart(known, "C:\\tmp\\Board\\KORVADE.CFG", 12, "/tmp/Board");
    // A relative name asks for the working directory before every open.
    known.knowWorkingDirectory('C', "/", "/tmp/Board");
    expectStart(known, "C:\\tmp\\Board\\WILDCAT\\CALLINFO.BBS", 12, "/tmp/Board");
    known.add(20, "/tmp/Board/wildcat");
    known.knowWorkingDirectory('C', "/", "/tmp/Board");
    expectStart(known, "C:\\tmp\\Board\\WILDCAT\\X", 20, "/tmp/Board/wildcat");
    known.knowWorkingDirectory('C', "/", "/tmp/Board");
    expectStart(known, "C:\\tmp\\Board\\DOORS\\X", 12, "/tmp/Board");
    known.knowWorkingDirectory('C', "/", "/tmp/Board");
    expectStart(known, "C:\\tmp\\X", 6, "/tmp");

    // Typed as a DOS name, the same directories must be looked up: another entry might
    // answer to them too.
    known.knowWorkingDirectory('C', "/", "/tmp/Board");
    expectStart(known, "C:\\TMP\\BOARD\\X", 2, "/");
    known.knowWorkingDirectory('C', "/", "/tmp/Other");
    expectStart(known, "C:\\tmp\\Board\\X", 6, "/tmp");
}

// A drive whose root is a host directory: the DOS path is the part below that root.
TEST(KnownPaths, TheWorkingDirectoryOfADriveOnAHostDirectory) {
    for (const char* root : {"/srv/bbs", "/srv/bbs/"}) {
        SCOPED_TRACE(root);
        KnownPaths known;
        known.knowWorkingDirectory('D', root, "/srv/bbs/nodes/one");
        expectStart(known, "D:\\nodes\\one\\KORVADE.CFG", 12, "/srv/bbs/nodes/one");
        known.knowWorkingDirectory('D', root, "/srv/bbs/nodes/one");
        expectStart(known, "D:\\nodes\\X", 8, "/srv/bbs/nodes");
        known.knowWorkingDirectory('D', root, "/srv/bbs");
        expectStart(known, "D:\\X", 2, "/");
        known.knowWorkingDirectory('D', root, "/elsewhere/nodes");
        expectStart(known, "D:\\nodes\\X", 2, "/");
    }
}

TEST(KnownPaths, TheRootAsWorkingDirectoryKnowsNothing) {
    KnownPaths known;
    walkTmpA(known);
    known.knowWorkingDirectory('C', "/", "/");
    expectStart(known, "C:\\TMP\\A\\G", 2, "/");
}

}  // namespace
}  // namespace korvade::host
