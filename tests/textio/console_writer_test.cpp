/*
 * Checks where console text lands and what reaches the screen or the redirected output. The first
 * tests drive ScreenModel alone and read back its cells and cursor; the later ones drive
 * ConsoleWriter over a MemoryScreen, which is built either to draw cells or to collect plain
 * bytes. Both ways share one fit rule: a text longer than the rest of its line gets a line end
 * first, unless it starts in column 1. After that a drawn text wraps at the width, while a
 * redirected one runs on. Each test that draws through the writer clears the screen before its
 * first text.
 */
#include "textio/console_writer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failing_allocation.h"
#include "support/memory_host.h"
#include "support/sign_on_box.h"
#include "textio/run_error.h"

namespace korvade {
namespace {

// The height counts text rows only. The model holds one more row below them, so this size has rows
// 1 to 25 and 80 * 25 cells.
constexpr host::ScreenSize standardScreen{80, 24};

// Discards what the model reports while it writes, so the model tests judge only the cells and the
// cursor that the model itself keeps.
class NoEffects final : public ScreenEffects {
  public:
    // Both overrides are empty because the model needs a receiver for each write, even where no
    // screen is drawn.
    void cellWritten(CellPlace, unsigned char) override {}
    void textAreaScrolled() override {}
};

// A row of 80 cells from runs of one character; the rest of the row is blank.
std::string row(std::initializer_list<std::pair<char, int>> runs) {
    std::string cells;
    for (const auto& [character, count] : runs) {
        cells.append(static_cast<std::size_t>(count), character);
    }
    // The resize pads a short row and would also cut a long one, so runs that add up to more than
    // 80 would lose their end without a sign.
    cells.resize(80, ' ');
    return cells;
}

// A row of 80 cells starting with a text.
std::string row(std::string_view text) {
    std::string cells(text);
    cells.resize(80, ' ');
    return cells;
}

// Compared with whole rows, so a blank row must hold 80 spaces, not an empty string.
const std::string blankRow = row("");

// Row 1 holds a marker line so that a stray line end or scroll shows. The case text
// starts on row 2 at the given column, after column - 1 filler bytes.
struct PlacementCase {
    const char* name;
    // Counted from 1. The value 81 stands for a full row whose cursor waits beyond the last
    // column.
    int columnBefore;
    int textLength;
    bool endLine;
    std::string row2;
    std::string row3;
    std::string row4;
    std::string row5;
    // Column 81 here means that the row is full but no new row has been taken yet.
    CellPlace cursorAfter;
};

// From column 11 of 80 there are 70 cells left: 70 bytes stay on row 2, while 71 get a line end
// first and stand on row 3. From column 1 no line end comes first, so 100 bytes fill row 2 and
// leave 20 on row 3. A row filled exactly leaves the cursor at column 81, and a line end then
// moves to the next row without leaving an empty one between.
TEST(ScreenModel, PlacesTextsByTheFitRuleAndTheWrap) {
    const std::vector<PlacementCase> cases = {
        {"rest of the line exactly",
         11,
         70,
         false,
         row({{'x', 10}, {'a', 70}}),
         blankRow,
         blankRow,
         blankRow,
         {2, 81}},
        {"one byte more than the rest",
         11,
         71,
         false,
         row({{'x', 10}}),
         row({{'a', 71}}),
         blankRow,
         blankRow,
         {3, 72}},
        {"from column 1 a long text has no line end first",
         1,
         100,
         false,
         row({{'a', 80}}),
         row({{'a', 20}}),
         blankRow,
         blankRow,
         {3, 21}},
        {"a full row ended takes one row",
         1,
         80,
         true,
         row({{'a', 80}}),
         blankRow,
         blankRow,
         blankRow,
         {3, 1}},
        {"a full row waits beyond the edge",
         1,
         80,
         false,
         row({{'a', 80}}),
         blankRow,
         blankRow,
         blankRow,
         {2, 81}},
        {"beyond the edge the next text starts the next row",
         81,
         5,
         false,
         row({{'x', 80}}),
         row({{'a', 5}}),
         blankRow,
         blankRow,
         {3, 6}},
        {"beyond the edge a line end alone takes no row",
         81,
         0,
         true,
         row({{'x', 80}}),
         blankRow,
         blankRow,
         blankRow,
         {3, 1}},
        {"an empty text stays on the line",
         11,
         0,
         false,
         row({{'x', 10}}),
         blankRow,
         blankRow,
         blankRow,
         {2, 11}},
        {"sign-on line from column 1",
         1,
         63,
         true,
         row({{'a', 63}}),
         blankRow,
         blankRow,
         blankRow,
         {3, 1}},
        {"path of 72 after the reading word",
         9,
         72,
         true,
         row({{'x', 8}, {'a', 72}}),
         blankRow,
         blankRow,
         blankRow,
         {3, 1}},
        {"path of 73 after the reading word",
         9,
         73,
         true,
         row({{'x', 8}}),
         row({{'a', 73}}),
         blankRow,
         blankRow,
         {4, 1}},
        {"two full rows after a line end first",
         11,
         160,
         true,
         row({{'x', 10}}),
         row({{'a', 80}}),
         row({{'a', 80}}),
         blankRow,
         {5, 1}},
        {"last column left free",
         11,
         69,
         false,
         row({{'x', 10}, {'a', 69}}),
         blankRow,
         blankRow,
         blankRow,
         {2, 80}},
    };
    NoEffects effects;
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel model(standardScreen);
        model.clear();
        model.write("marker", true, effects);
        // For column 1 this writes an empty text, which leaves the cursor where it is; for column
        // 81 it fills the row with 80 bytes.
        model.write(std::string(static_cast<std::size_t>(c.columnBefore - 1), 'x'), false, effects);
        // An ASSERT, since from a wrong starting column the expected rows below would mean
        // nothing.
        ASSERT_EQ(model.cursor(), (CellPlace{2, static_cast<std::uint16_t>(c.columnBefore)}));

        model.write(std::string(static_cast<std::size_t>(c.textLength), 'a'), c.endLine, effects);

        EXPECT_EQ(model.row(1), row("marker"));
        EXPECT_EQ(model.row(2), c.row2);
        EXPECT_EQ(model.row(3), c.row3);
        EXPECT_EQ(model.row(4), c.row4);
        EXPECT_EQ(model.row(5), c.row5);
        EXPECT_EQ(model.cursor(), c.cursorAfter);
    }
}

// Row 25 lies below the text rows and must stay out of every scroll.
TEST(ScreenModel, LineEndOnTheLastTextRowScrollsTheTextRowsOnly) {
    ScreenModel model(standardScreen);
    model.clear();
    NoEffects effects;
    for (int line = 1; line <= 30; ++line) {
        model.write("line " + std::to_string(line), true, effects);
    }
    // Lines 24 to 30 each scrolled once; line 30's line end left row 24 blank.
    EXPECT_EQ(model.row(1), row("line 8"));
    EXPECT_EQ(model.row(23), row("line 30"));
    EXPECT_EQ(model.row(24), blankRow);
    EXPECT_EQ(model.row(25), blankRow);
    EXPECT_EQ(model.cursor(), (CellPlace{24, 1}));
}

TEST(ScreenModel, ATextWrappingOffTheLastTextRowNeverReachesTheBottomRow) {
    ScreenModel model(standardScreen);
    model.clear();
    NoEffects effects;
    // 23 line ends bring the cursor from row 1 to row 24 without a scroll; one more would scroll.
    for (int line = 1; line < 24; ++line) {
        model.write("", true, effects);
    }
    model.write("top", true, effects);  // row 24, then scrolled to row 23
    ASSERT_EQ(model.cursor(), (CellPlace{24, 1}));

    // The first 80 bytes fill row 24. The wrap scrolls them to row 23 and "top" to row 22, and the
    // other 20 bytes start the freed row 24, which leaves the cursor in column 21.
    model.write(std::string(100, 'a'), false, effects);

    EXPECT_EQ(model.row(22), row("top"));
    EXPECT_EQ(model.row(23), row({{'a', 80}}));
    EXPECT_EQ(model.row(24), row({{'a', 20}}));
    EXPECT_EQ(model.row(25), blankRow);
    EXPECT_EQ(model.cursor(), (CellPlace{24, 21}));
}

TEST(ScreenModel, ClearingBlanksEveryRowAndHomesTheCursor) {
    ScreenModel model(standardScreen);
    NoEffects effects;
    // 500 bytes fill six rows and 20 cells of the seventh, so the clear has both several rows and
    // a moved cursor to undo.
    model.write(std::string(500, 'a'), false, effects);
    model.clear();
    for (std::uint16_t r = 1; r <= 25; ++r) {
        EXPECT_EQ(model.row(r), blankRow) << "row " << r;
    }
    EXPECT_EQ(model.cursor(), (CellPlace{1, 1}));
}

// The 8 bytes of "reading " and 124 more make exactly 132, so the path stays on row 1. At a width
// of 80 it would have gone to the next row.
TEST(ScreenModel, AWiderScreenWrapsAtItsOwnWidth) {
    ScreenModel model(host::ScreenSize{132, 40});
    model.clear();
    NoEffects effects;
    model.write("reading ", false, effects);
    model.write(std::string(124, 'p'), true, effects);
    EXPECT_EQ(model.row(1), "reading " + std::string(124, 'p'));
    EXPECT_EQ(model.cursor(), (CellPlace{2, 1}));
}

// A window of 65535 x 65535 cells is laid out as the largest screen, in a bounded
// amount of memory.
TEST(ScreenModel, AHugeWindowIsLaidOutAsTheLargestScreen) {
    // 65534 text rows and the bottom row make 65535, the largest value 16 bits hold.
    ScreenModel model(host::ScreenSize{65535, 65534});
    EXPECT_EQ(model.size(), host::largestScreen);
    model.clear();
    NoEffects effects;
    // 600 bytes at the limit of 512 columns leave 88 for row 2, with 424 blanks after them.
    model.write(std::string(600, 'w'), true, effects);
    EXPECT_EQ(model.row(1), std::string(512, 'w'));
    EXPECT_EQ(model.row(2), std::string(88, 'w') + std::string(424, ' '));
    // 300 line ends are more than the screen has text rows, so the cursor comes to rest on the
    // last of them, row 255.
    for (int line = 0; line < 300; ++line) model.write("", true, effects);
    EXPECT_EQ(model.cursor(), (CellPlace{255, 1}));
}

struct ResizeCase {
    const char* name;
    host::ScreenSize size;
    std::vector<std::string> rows;  // the text rows, then the bottom row
    CellPlace cursor;
};

TEST(ScreenModel, AResizedWindowKeepsWhatFitsAndTheCursorInView) {
    const std::vector<ResizeCase> cases = {
        {"narrower", {4, 5}, {"line", "line", "line", "", "", ""}, {4, 1}},
        {"wider", {12, 5}, {"line 1", "line 2", "line 3", "", "", ""}, {4, 1}},
        {"lower: the top row goes", {8, 3}, {"line 2", "line 3", "", ""}, {3, 1}},
        {"one row: only the cursor's row stays", {8, 1}, {"", ""}, {1, 1}},
        {"the same", {8, 5}, {"line 1", "line 2", "line 3", "", "", ""}, {4, 1}},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel model(host::ScreenSize{8, 5});
        model.clear();
        NoEffects effects;
        for (int line = 1; line <= 3; ++line) {
            model.write("line " + std::to_string(line), true, effects);
        }
        model.resize(c.size);
        // The loop below reads rows by the new size, so a wrong size stops the test here.
        ASSERT_EQ(model.size(), c.size);
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            std::string expected = c.rows[r];
            expected.resize(c.size.widthCols, ' ');
            EXPECT_EQ(model.row(static_cast<std::uint16_t>(r + 1)), expected) << "row " << r + 1;
        }
        EXPECT_EQ(model.cursor(), c.cursor);
    }
}

// The cursor stood in column 61, which 40 columns do not have. It moves to 41, the waiting place
// beyond the new edge, so the next text starts row 2 and overwrites nothing on row 1.
TEST(ScreenModel, ACursorBeyondANarrowerEdgeWaitsThere) {
    ScreenModel model(host::ScreenSize{80, 24});
    model.clear();
    NoEffects effects;
    model.write(std::string(60, 'a'), false, effects);
    model.resize(host::ScreenSize{40, 24});
    EXPECT_EQ(model.cursor(), (CellPlace{1, 41}));
    model.write("b", false, effects);
    EXPECT_EQ(model.row(2), std::string("b").append(39, ' '));
}

using testing::MemoryScreen;

// Where the screen shows the cursor.
CellPlace cursorOf(const MemoryScreen& screen) {
    return {screen.cursorRow(), screen.cursorCol()};
}

TEST(ConsoleWriter, TheScreenShowsWhatTheModelPlaces) {
    MemoryScreen screen(true);
    ConsoleWriter writer(screen);
    writer.clearScreen();
    for (int line = 1; line <= 22; ++line) {
        writer.writeLine("line " + std::to_string(line));
    }
    writer.write("reading ");
    writer.writeLine(std::string(150, 'p'));

    // The long path scrolled the text rows twice; the bottom row stayed as cleared.
    EXPECT_EQ(screen.row(1), row("line 3"));
    EXPECT_EQ(screen.row(20), row("line 22"));
    EXPECT_EQ(screen.row(21), row("reading "));
    EXPECT_EQ(screen.row(22), row({{'p', 80}}));
    EXPECT_EQ(screen.row(23), row({{'p', 70}}));
    EXPECT_EQ(screen.row(24), blankRow);
    EXPECT_EQ(screen.row(25), blankRow);
    EXPECT_EQ(cursorOf(screen), (CellPlace{24, 1}));
    EXPECT_TRUE(screen.redirected().empty());
    // The writer asks once whether the screen draws cells and keeps the answer through the clear
    // and all the texts.
    EXPECT_EQ(screen.drawsCellsAsked(), 1);
}

TEST(ConsoleWriter, FlushesOnceAfterEachConsoleCall) {
    MemoryScreen screen(true);
    ConsoleWriter writer(screen);
    writer.clearScreen();
    EXPECT_EQ(screen.flushCount(), 1);
    // 300 bytes cover four rows, yet the whole text is followed by one flush, not one for each
    // row.
    writer.writeLine(std::string(300, 'a'));
    EXPECT_EQ(screen.flushCount(), 2);
    writer.write("x");
    EXPECT_EQ(screen.flushCount(), 3);
    // No effect may come after the last flush, or the user would not see it until the next call.
    EXPECT_EQ(screen.unflushedEffects(), 0);
}

TEST(ConsoleWriter, TheCursorBeyondTheEdgeIsShownInTheLastColumn) {
    MemoryScreen screen(true);
    ConsoleWriter writer(screen);
    writer.clearScreen();
    writer.write(std::string(80, 'a'));
    // The model's column is 81 here, which no screen can show. The "b" on row 2 below proves that
    // the writer still knew the row was full.
    EXPECT_EQ(cursorOf(screen), (CellPlace{1, 80}));
    writer.write("b");
    EXPECT_EQ(screen.row(2), row({{'b', 1}}));
    EXPECT_EQ(cursorOf(screen), (CellPlace{2, 2}));
}

TEST(ConsoleWriter, AResizedWindowIsTakenAtTheNextText) {
    MemoryScreen screen(true);
    ConsoleWriter writer(screen);
    writer.clearScreen();
    writer.writeLine(std::string(50, 'a'));
    // The writer is not told of the change; it has to find the new size itself when the next text
    // comes.
    screen.setWindow(host::ScreenSize{40, 24});
    writer.writeLine(std::string(50, 'b'));
    // Taking the new size does not redraw what stood there: this screen still shows all 50 bytes.
    EXPECT_EQ(screen.row(1), row({{'a', 50}}));
    EXPECT_EQ(screen.row(2), row({{'b', 40}}));
    EXPECT_EQ(screen.row(3), row({{'b', 10}}));
    EXPECT_EQ(cursorOf(screen), (CellPlace{4, 1}));

    // Plain lines take the new width for the fit rule too.
    MemoryScreen plain(false);
    ConsoleWriter plainWriter(plain);
    plainWriter.write(std::string(30, 'c'));
    plain.setWindow(host::ScreenSize{40, 24});
    // 30 and 20 bytes would share a line of 80, but not one of 40, so the line end between them
    // shows that the new width was used.
    plainWriter.writeLine(std::string(20, 'd'));
    EXPECT_EQ(plain.redirected(), std::string(30, 'c') + "\r\n" + std::string(20, 'd') + "\r\n");
}

// The writer takes its screen's memory only at the first clear, inside the run's error
// trap; when that memory cannot be had, the run fails with 7 instead of ending.
TEST(ConsoleWriter, TheScreenModelIsMadeAtTheFirstClearAndItsMemoryMayFail) {
    MemoryScreen screen(true);
    // An optional lets the writer be built inside the failing block and live on after it; it holds
    // the writer in place, so emplace needs no heap memory of its own.
    std::optional<ConsoleWriter> writer;
    {
        // Every allocation of one byte or more fails here, so building the writer must not
        // allocate at all.
        const auto nothing = testing::FailingAllocations::from(1);
        writer.emplace(screen);
    }
    {
        // Fails only blocks of exactly 2000 bytes, one for each cell of 80 x 25. If the model came
        // to store its cells otherwise, this size would have to follow.
        const auto noCells = testing::FailingAllocations::ofSize(80 * 25);
        try {
            writer->clearScreen();
            ADD_FAILURE() << "the screen's cells were had";
        } catch (const RunError& failure) {
            EXPECT_EQ(failure.number(), error::outOfMemory);
        }
    }
    // A failed clear must leave the writer usable: once memory is back, the next clear makes the
    // model.
    writer->clearScreen();
    writer->writeLine("after");
    EXPECT_EQ(screen.row(1), row("after"));

    // Plain lines need no screen model at all.
    MemoryScreen plain(false);
    ConsoleWriter plainWriter(plain);
    // This guard lives to the end of the test, so a model made by either call below would fail it.
    const auto noCells = testing::FailingAllocations::ofSize(80 * 25);
    plainWriter.clearScreen();
    plainWriter.writeLine("plain");
    EXPECT_EQ(plain.redirected(), "plain\r\n");
}

struct RedirectedCase {
    const char* name;
    std::vector<std::pair<std::string, bool>> texts;  // the text, and whether it ends the line
    std::string bytes;
};

// The fit rule holds here too, but bytes are never wrapped, recoded or filtered. The escape text
// counts as 4 columns, so 76 more make exactly 80 and no line end comes between.
TEST(ConsoleWriter, RedirectedOutputGetsThePlainBytesWithCrLf) {
    // 3 + 69 = 72 bytes, just what "reading " leaves free in 80 columns; path73 is one too many.
    const std::string path72 = "C:\\" + std::string(69, 'P');
    const std::string path73 = path72 + "Q";
    const std::string boxLine = testing::signOnLines()[1];
    const std::vector<RedirectedCase> cases = {
        {"a path of 72 stays on the reading line",
         {{"reading ", false}, {path72, true}},
         "reading " + path72 + "\r\n"},
        {"a path of 73 goes to the next line",
         {{"reading ", false}, {path73, true}},
         "reading \r\n" + path73 + "\r\n"},
        {"no wrap at the width", {{std::string(100, 'a'), true}}, std::string(100, 'a') + "\r\n"},
        {"beyond the width the next text gets a line end first",
         {{std::string(100, 'a'), false}, {"b", true}},
         std::string(100, 'a') + "\r\nb\r\n"},
        {"a box line goes unchanged", {{boxLine, true}}, boxLine + "\r\n"},
        {"control bytes go unchanged and count one column each",
         {{"\x1b[2J", false}, {std::string(76, 'c'), true}},
         "\x1b[2J" + std::string(76, 'c') + "\r\n"},
        {"a line end alone", {{"", true}, {"", true}}, "\r\n\r\n"},
    };
    for (const RedirectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryScreen screen(false);
        ConsoleWriter writer(screen);
        writer.clearScreen();
        for (const auto& [text, endLine] : c.texts) {
            if (endLine) {
                writer.writeLine(text);
            } else {
                writer.write(text);
            }
        }
        EXPECT_EQ(screen.redirected(), c.bytes);
        // The clearing still reaches the screen; nothing is drawn on it.
        EXPECT_EQ(screen.clearCount(), 1);
        // Row 1 stays blank even though texts were written, since they went to the redirected
        // output alone.
        EXPECT_EQ(screen.row(1), blankRow);
    }
}

TEST(ConsoleWriter, ClearingDoesNotMoveTheRedirectedOutputColumn) {
    MemoryScreen screen(false);
    ConsoleWriter writer(screen);
    writer.write(std::string(40, 'a'));
    writer.clearScreen();
    // 40 + 41 = 81 passes the width, so a line end comes first. Had the clear set the column back
    // to 1, the two texts would have joined.
    writer.writeLine(std::string(41, 'b'));
    EXPECT_EQ(screen.redirected(), std::string(40, 'a') + "\r\n" + std::string(41, 'b') + "\r\n");
}

}  // namespace
}  // namespace korvade
