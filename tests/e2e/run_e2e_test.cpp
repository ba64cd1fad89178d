#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A WILDCAT! 2 caller file: 36 lines in its own layout.
std::vector<std::string> wildcatCaller() {
    return {"ROSALIND ACHTERBERG",
            "5",
            "BAY CITY, MI",
            "50",
            "42",
            "COLOR",
            "LILAC",
            "317",
            "18",
            "20:05",
            "20:05 03/12/95",
            "1",
            "0",
            "0",
            "10",
            "2048",
            "989-555-0110",
            "03/09/95 19:30",
            "EXPERT",
            "Z",
            "03/01/95",
            "88",
            "24",
            "5120",
            "12",
            "140",
            "8  { Databits }",
            "REMOTE",
            "COM2",
            "06/30/62",
            "19200",
            "FALSE",
            "MNP/ARQ Connection",
            "03/12/95 20:05",
            "4",
            "2"};
}

// The lines, each followed by the line end that the shape gives for its number.
std::string withLineEnds(const std::vector<std::string>& lines,
                         const std::function<std::string(std::size_t)>& endOfLine) {
    std::string bytes;
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        bytes += lines[number - 1] + endOfLine(number);
    }
    return bytes;
}

// Boards end their lines with CR LF (WILDCAT!, the DOS boards), with LF alone (their Unix
// builds) or with a mix of both (WWIV on Linux ends lines 17 to 29 with LF): every shape
// of the same lines gives the same door file, and so does a settings file written by a
// Linux editor.
TEST_F(RunE2eTest, EveryLineEndShapeGivesTheSameDoorFile) {
    struct Shape {
        const char* name;
        std::function<std::string(std::size_t)> settingsEnd;
        std::function<std::string(std::size_t)> callerEnd;
    };
    const auto crlf = [](std::size_t) { return std::string("\r\n"); };
    const Shape shapes[] = {
        {"CR LF", crlf, crlf},
        {"LF", crlf, [](std::size_t) { return std::string("\n"); }},
        {"CR", crlf, [](std::size_t) { return std::string("\r"); }},
        {"WWIV-like mix, LF on lines 17 to 29", crlf,
         [](std::size_t line) { return std::string(line >= 17 && line <= 29 ? "\n" : "\r\n"); }},
        {"no line end after the last line", crlf,
         [](std::size_t line) { return std::string(line == 36 ? "" : "\r\n"); }},
        {"settings file with LF line ends", [](std::size_t) { return std::string("\n"); }, crlf},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        fs::remove_all(dir / "doors");
        fs::create_directories(dir / "doors");
        writeFile(dir / "KORVADE.CFG", withLineEnds(settings(), shape.settingsEnd));
        writeFile(dir / "wildcat" / "CALLINFO.BBS", withLineEnds(wildcatCaller(), shape.callerEnd));
        const RunResult result = run();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, signOnBytes() +
                                     "reading WILDCAT\\CALLINFO.BBS\r\n"
                                     "creating DOORS\\DORINFO4.DEF\r\n");
        EXPECT_EQ(readFile(dir / "doors" / "DORINFO4.DEF"),
                  crlfLines({"Varnelhollow BBS", "Edda", "Marsh", "COM2", "19200 BAUD,N,8,1", "0",
                             "ROSALIND", "ACHTERBERG", "BAY CITY, MI", "1", "50", "42"}));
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

// WWIV writes 31 caller lines and IcyBoard 32, so node 0 finds no line 35: the empty
// node would name DORINFO.DEF, which no door opens, and is refused before any file is
// touched.
TEST_F(RunE2eTest, EmptyNodeIsRefusedWithNoDoorFile) {
    struct Case {
        const char* name;
        std::string node;
        std::size_t callerLines;
    };
    const Case cases[] = {
        {"node 0, caller file of 31 lines", "0", 31},
        {"empty node, caller file of 32 lines", "", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBoard(settings(c.node));
        std::vector<std::string> caller = wildcatCaller();
        caller.resize(c.callerLines);
        writeFile(dir / "wildcat" / "CALLINFO.BBS", crlfLines(caller));
        const RunResult result = run();
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.output, signOnBytes() +
                                     "reading WILDCAT\\CALLINFO.BBS\r\n"
                                     "creating DOORS\\DORINFO.DEF\r\n"
                                     "ERROR  64 occurred on file DOORS\\DORINFO.DEF \r\n");
        EXPECT_TRUE(fs::is_empty(dir / "doors"));
    }
}

// The example board is a WILDCAT! 2 caller file of 36 CR LF lines in WILDCAT!'s own
// layout, so a door gets the caller's security level and minutes left.
TEST_F(RunE2eTest, ExampleBoardConverts) {
    fs::copy(fs::path(KORVADE_SOURCE_DIR) / "examples" / "board", dir / "board");
    const std::string caller = readFile(dir / "board" / "CALLINFO.BBS");
    std::size_t lineEnds = 0;
    for (std::size_t at = 0; (at = caller.find("\r\n", at)) != std::string::npos; at += 2) {
        ++lineEnds;
    }
    EXPECT_EQ(lineEnds, 36U);
    EXPECT_EQ(std::count(caller.begin(), caller.end(), '\r'), 36);
    EXPECT_EQ(std::count(caller.begin(), caller.end(), '\n'), 36);
    EXPECT_TRUE(caller.ends_with("\r\n"));
    const RunResult result = run({"board\\korvade.cfg"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, signOnBytes() +
                                 "reading BOARD\\CALLINFO.BBS\r\n"
                                 "creating BOARD\\DORINFO1.DEF\r\n");
    EXPECT_EQ(readFile(dir / "board" / "DORINFO1.DEF"),
              crlfLines({"Cedar Hollow BBS", "Tobias", "Wendt", "COM1", "38400 BAUD,N,8,1", "0",
                         "MARGOT", "FENWICK", "TRAVERSE CITY, MI", "1", "50", "45"}));
}

}  // namespace
