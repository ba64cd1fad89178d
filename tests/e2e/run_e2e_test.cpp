#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    EXPECT_EQ(
        readFile(dir / "doors" / "DORINFO4.DEF"),
        crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "COM2", "19200 BAUD,N,8,1", "0", "Rosalind",
                   "Achterberg", "Bay City, MI", "1", "989-555-0110", "989-555-0111"}));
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

// The README's usage block, between <!-- usage --> and <!-- /usage --> and its fence.
std::string readmeUsage() {
    const std::string readme = readFile(fs::path(KORVADE_SOURCE_DIR) / "README.md");
    const std::string open = "<!-- usage -->\n```\n";
    const std::size_t start = readme.find(open);
    const std::size_t end = readme.find("```\n<!-- /usage -->");
    if (start == std::string::npos || end == std::string::npos) return "no usage block";
    return readme.substr(start + open.size(), end - start - open.size());
}

// Every file of the directory with its bytes and its time of change.
std::vector<std::string> snapshot(const fs::path& dir) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string line = entry.path().string() + " " +
                           std::to_string(entry.last_write_time().time_since_epoch().count());
        if (entry.is_regular_file()) line += " " + readFile(entry.path());
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_F(RunE2eTest, HelpAndVersionPrintAndTouchNothing) {
    writeBoard(settings());
    const std::vector<std::string> before = snapshot(dir);
    struct OptionCase {
        const char* tail;
        std::string output;
    };
    const std::vector<OptionCase> cases = {
        {"--help", readmeUsage()},
        {"-h", readmeUsage()},
        {"/?", readmeUsage()},
        {"--version", "korvade 1.0.0\n"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.tail);
        const RunResult result = run({c.tail});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(snapshot(dir), before) << "a file was touched";
    }
}

// Only a whole tail of exactly an option word is one; every other tail is still a
// settings-file name, upper-cased as DOS sees it.
TEST_F(RunE2eTest, AnyOtherTailNamesTheSettingsFile) {
    writeBoard(settings("2"));
    fs::rename(dir / "KORVADE.CFG", dir / "-X");
    const RunResult read = run({"-x"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, signOnBytes() +
                               "reading WILDCAT\\CALLINFO.BBS\r\n"
                               "creating DOORS\\DORINFO2.DEF\r\n");
    EXPECT_TRUE(fs::exists(dir / "doors" / "DORINFO2.DEF"));

    struct TailCase {
        std::vector<std::string> arguments;
        std::string name;
    };
    const std::vector<TailCase> cases = {
        {{"--help", "x"}, "--HELP X"}, {{"--HELP"}, "--HELP"},
        {{" --help"}, "--HELP"},       {{"-V"}, "-V"},
        {{"--versio"}, "--VERSIO"},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.status, 53);
        EXPECT_EQ(result.output, signOnBytes() + "ERROR  53 occurred on file " + c.name + " \r\n");
    }
}

TEST_F(RunE2eTest, ExampleBoardConverts) {
    fs::copy(fs::path(KORVADE_SOURCE_DIR) / "examples" / "board", dir / "board");
    const RunResult result = run({"board\\korvade.cfg"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading BOARD\\CALLINFO.BBS\r\n"
                                 "creating BOARD\\DORINFO1.DEF\r\n");
    EXPECT_EQ(
        readFile(dir / "board" / "DORINFO1.DEF"),
        crlfLines({"Cedar Hollow BBS", "Tobias", "Wendt", "COM1", "38400 BAUD,N,8,1", "0", "MARGOT",
                   "FENWICK", "TRAVERSE CITY, MI", "1", "231-555-0143", "231-555-0198"}));
}

}  // namespace
