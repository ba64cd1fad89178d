#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/dos_text.h"

namespace {

namespace fs = std::filesystem;

using korvade::testing::crlfLines;
using korvade::testing::signOnBytes;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct RunResult {
    int status = -1;
    std::string output;
};

// The built binary in a temporary directory of its own, standard output sent to a
// file, standard input from /dev/null and no controlling terminal.
class RunE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvade-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    RunResult run(const std::vector<std::string>& arguments = {}) {
        const fs::path outputPath = dir.parent_path() / (dir.filename().string() + ".out");
        std::vector<std::string> words{KORVADE_BINARY};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        RunResult result;
        int waitStatus = 0;
        if (child > 0 && waitpid(child, &waitStatus, 0) == child && WIFEXITED(waitStatus)) {
            result.status = WEXITSTATUS(waitStatus);
        }
        result.output = readFile(outputPath);
        fs::remove(outputPath);
        return result;
    }

    void writeBoard(std::vector<std::string> settings) {
        writeFile(dir / "KORVADE.CFG", crlfLines(settings));
        std::vector<std::string> caller(40, "");
        caller[0] = "Rosalind Achterberg";
        caller[2] = "Bay City, MI";
        caller[3] = "989-555-0110";
        caller[4] = "989-555-0111";
        caller[5] = "COLOR";
        caller[26] = "8";
        caller[27] = "REMOTE";
        caller[28] = "COM2";
        caller[30] = "19200";
        caller[34] = "4";
        writeFile(dir / "wildcat" / "CALLINFO.BBS", crlfLines(caller));
        fs::create_directories(dir / "doors");
    }

    static std::vector<std::string> settings(std::string node = "0") {
        return {"Varnelhollow BBS", "Edda", "Marsh", "WILDCAT\\", "DOORS\\", std::move(node)};
    }

    fs::path dir;
};

TEST_F(RunE2eTest, GoodRunWritesTheDoorFileByteForByte) {
    writeBoard(settings());
    const RunResult result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading WILDCAT\\CALLINFO.BBS\r\n"
                                 "creating DOORS\\DORINFO4.DEF\r\n");
    // The door file gets a lower-case host name, which doors on the host look for.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "doors"), {}),
              std::vector<fs::path>{dir / "doors" / "dorinfo4.def"});
    EXPECT_EQ(
        readFile(dir / "doors" / "dorinfo4.def"),
        crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "COM2", "19200 BAUD,N,8,1", "0", "Rosalind",
                   "Achterberg", "Bay City, MI", "1", "989-555-0110", "989-555-0111"}));
}

// /etc/korvade/node1.conf is reached by its 8.3 name, NODE1.CON, for reading. The
// directory above it has a short name of its own: the scratch directories of tests
// running beside this one would shorten alike.
TEST_F(RunE2eTest, SettingsFileReadByTheEightThreeNameOfItsLongName) {
    writeBoard(settings("2"));
    char pattern[] = "/tmp/keXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path top = pattern;
    writeFile(top / "etc" / "korvade" / "node1.conf", crlfLines(settings("2")));
    const RunResult result = run({(top / "etc" / "korvade" / "node1.conf").string()});
    fs::remove_all(top);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading WILDCAT\\CALLINFO.BBS\r\n"
                                 "creating DOORS\\DORINFO2.DEF\r\n");
    EXPECT_TRUE(fs::exists(dir / "doors" / "dorinfo2.def"));
}

// Two host entries with one DOS name: the run cannot tell which one is meant, so it
// reads and writes neither.
TEST_F(RunE2eTest, TwoHostEntriesWithOneDosNameAreRefused) {
    struct Case {
        const char* name;
        fs::path twin;
        int status;
        const char* failedName;
        bool doorLine;
    };
    const Case cases[] = {
        {"caller file case twins", "wildcat/callinfo.bbs", 75, "WILDCAT\\CALLINFO.BBS", false},
        {"door directory case twins", "DOORS/", 76, "DOORS\\DORINFO4.DEF", true},
        {"door file case twins", "doors/DORINFO4.DEF", 75, "DOORS\\DORINFO4.DEF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        writeBoard(settings());
        writeFile(dir / "doors" / "dorinfo4.def", "old door\r\n");
        if (c.twin.filename().empty()) {
            fs::create_directories(dir / c.twin);
        } else {
            writeFile(dir / c.twin, "twin\r\n");
        }
        const RunResult result = run();
        EXPECT_EQ(result.status, c.status);
        std::string expected = signOnBytes() + "reading WILDCAT\\CALLINFO.BBS\r\n";
        if (c.doorLine) expected += "creating DOORS\\DORINFO4.DEF\r\n";
        EXPECT_EQ(result.output, expected + "ERROR  " + std::to_string(c.status) +
                                     " occurred on file " + c.failedName + " \r\n");
        EXPECT_EQ(readFile(dir / "doors" / "dorinfo4.def"), "old door\r\n");
        if (fs::is_regular_file(dir / c.twin)) EXPECT_EQ(readFile(dir / c.twin), "twin\r\n");
        EXPECT_TRUE(!fs::is_directory(dir / c.twin) || fs::is_empty(dir / c.twin));
    }
}

TEST_F(RunE2eTest, MissingSettingsFileGivesTheThirtyNineCharacterLine) {
    const RunResult result = run();
    EXPECT_EQ(result.status, 53);
    const std::string line = "ERROR  53 occurred on file KORVADE.CFG ";
    ASSERT_EQ(line.size(), 39u);
    EXPECT_EQ(result.output, signOnBytes() + line + "\r\n");
}

TEST_F(RunE2eTest, SettingsFileOfFiveLinesRunsPastItsEnd) {
    writeBoard(settings());
    auto five = settings();
    five.pop_back();
    writeFile(dir / "my.cfg", crlfLines(five));
    const RunResult result = run({"my.cfg"});
    EXPECT_EQ(result.status, 62);
    EXPECT_EQ(result.output, signOnBytes() + "ERROR  62 occurred on file MY.CFG \r\n");
}

TEST_F(RunE2eTest, MissingCallerFileOrItsDirectory) {
    struct Case {
        const char* name;
        std::string callerDir;
        int status;
    };
    const std::vector<Case> cases = {
        {"file missing", "DOORS\\", 53},
        {"directory missing", "NOWHERE\\", 76},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = settings();
        lines[3] = c.callerDir;
        writeBoard(lines);
        const RunResult result = run();
        EXPECT_EQ(result.status, c.status);
        const std::string path = c.callerDir + "CALLINFO.BBS";
        EXPECT_EQ(result.output, signOnBytes() + "reading " + path + "\r\nERROR  " +
                                     std::to_string(c.status) + " occurred on file " + path +
                                     " \r\n");
    }
}

TEST_F(RunE2eTest, TwoCharacterNodeWritesNoDoorFile) {
    writeBoard(settings("12"));
    const RunResult result = run();
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading WILDCAT\\CALLINFO.BBS\r\n"
                                 "creating DOORS\\DORINFO12.DEF\r\n"
                                 "ERROR  64 occurred on file DOORS\\DORINFO12.DEF \r\n");
    EXPECT_TRUE(fs::is_empty(dir / "doors"));
}

TEST_F(RunE2eTest, ExampleBoardConverts) {
    fs::copy(fs::path(KORVADE_SOURCE_DIR) / "examples" / "board", dir / "board");
    const RunResult result = run({"board\\korvade.cfg"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading BOARD\\CALLINFO.BBS\r\n"
                                 "creating BOARD\\DORINFO1.DEF\r\n");
    EXPECT_EQ(
        readFile(dir / "board" / "dorinfo1.def"),
        crlfLines({"Cedar Hollow BBS", "Tobias", "Wendt", "COM1", "38400 BAUD,N,8,1", "0", "MARGOT",
                   "FENWICK", "TRAVERSE CITY, MI", "1", "231-555-0143", "231-555-0198"}));
}

}  // namespace
