/*
 * Checks how a file name or a device code leads to its device row, and which text counts as
 * printer text. The name table feeds the code of a found row back into the lookup by code, so both
 * ways must meet in one row. A second table holds what each row must contain.
 */
#include "textio/device_words.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvade {
namespace {

struct NameCase {
    const char* label;
    std::string name;
    const char* word;  // nullptr: not a device name
};

// The colon has to be the fifth byte: "KYB:D" has it fourth and "KYBDS:" sixth, so neither finds a
// row. Letters match in either case, and the text after the colon does not matter here: "lpt2:BIN"
// still gives LPT2.
const NameCase nameCases[] = {
    {"keyboard", "KYBD:", "KYBD"},
    {"screen in lower case", "scrn:", "SCRN"},
    {"console in mixed case", "CoNs:", "CONS"},
    {"serial port with its settings", "COM1:9600,N,8,1", "COM1"},
    {"second serial port", "com2:", "COM2"},
    {"printer ports", "LPT1:", "LPT1"},
    {"printer with text after the colon", "lpt2:BIN", "LPT2"},
    {"third printer port", "LPT3: ", "LPT3"},
    {"pipe, any text after it", "PIPE:x", "PIPE"},
    {"device word without its colon", "KYBD", nullptr},
    {"device word and something else than a colon", "KYBDX", nullptr},
    {"colon in the wrong place", "KYB:D", nullptr},
    {"colon after five letters", "KYBDS:", nullptr},
    {"unknown word", "COM3:", nullptr},
    {"a drive and a path", "C:\\KYBD:", nullptr},
    {"empty name", "", nullptr},
};

TEST(DeviceWords, NamesOfDevices) {
    for (const NameCase& c : nameCases) {
        SCOPED_TRACE(c.label);
        const DeviceRow* row = deviceRowOf(c.name);
        if (c.word == nullptr) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        // A null row would be dereferenced below, so this check leaves the test instead of going
        // on.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->word, c.word);
        // Compares addresses, not fields: the lookup by code must hand back the very row that the
        // name gave, not an equal copy.
        EXPECT_EQ(&deviceRowOf(row->deviceCode), row);
    }
}

// A name that is exactly a device word, cut from a longer text whose next byte is the
// colon, is still a file name: the test reads no byte past the name's end.
TEST(DeviceWords, ADeviceWordAloneIsAFileNameWhateverFollowsItsEnd) {
    for (const std::string_view text : {"COM1:", "SCRN:", "kybd:", "LPT1:BIN", "PIPE:"}) {
        SCOPED_TRACE(std::string(text));
        // The cut view still points into the longer text, so the byte after its fourth is the
        // colon; a std::string copy would end in a zero there and hide a read past the end.
        EXPECT_EQ(deviceRowOf(text.substr(0, 4)), nullptr);
        EXPECT_NE(deviceRowOf(text), nullptr);
    }
}

// Braces fill these fields by position, so the three flags at the end must keep their order: two
// of them swapped would still compile.
struct RowCase {
    const char* word;
    std::int8_t deviceCode;
    DeviceUse forReading;
    DeviceUse forWriting;
    EndAnswer endAnswer;
    bool consoleOutput;
    bool oneChannelOnly;
    bool printerText;
};

// Every device the channels know, by its code.
const RowCase rowCases[] = {
    {"KYBD", device::keyboard, DeviceUse::port, DeviceUse::refused, EndAnswer::illegalCall, false,
     false, false},
    {"SCRN", device::screen, DeviceUse::refused, DeviceUse::screen, EndAnswer::illegalCall, true,
     false, false},
    {"CONS", device::console, DeviceUse::refused, DeviceUse::port, EndAnswer::badMode, true, false,
     false},
    {"COM1", device::com1, DeviceUse::port, DeviceUse::port, EndAnswer::byteTest, false, true,
     false},
    {"COM2", device::com2, DeviceUse::port, DeviceUse::port, EndAnswer::byteTest, false, true,
     false},
    {"LPT1", device::lpt1, DeviceUse::refused, DeviceUse::port, EndAnswer::illegalCall, false,
     false, true},
    {"LPT2", device::lpt2, DeviceUse::refused, DeviceUse::port, EndAnswer::illegalCall, false,
     false, true},
    {"LPT3", device::lpt3, DeviceUse::refused, DeviceUse::port, EndAnswer::illegalCall, false,
     false, true},
    {"PIPE", device::pipe, DeviceUse::unavailable, DeviceUse::unavailable, EndAnswer::illegalCall,
     false, false, false},
};

TEST(DeviceWords, EachDeviceByItsCode) {
    for (const RowCase& c : rowCases) {
        SCOPED_TRACE(c.word);
        const DeviceRow& row = deviceRowOf(c.deviceCode);
        EXPECT_EQ(row.word, c.word);
        EXPECT_EQ(row.deviceCode, c.deviceCode);
        EXPECT_EQ(row.forReading, c.forReading);
        EXPECT_EQ(row.forWriting, c.forWriting);
        EXPECT_EQ(row.endAnswer, c.endAnswer);
        EXPECT_EQ(row.consoleOutput, c.consoleOutput);
        EXPECT_EQ(row.oneChannelOnly, c.oneChannelOnly);
        EXPECT_EQ(row.printerText, c.printerText);
    }
}

// Blanks may stand around one BIN or alone, but a tab is no blank: " bIn " passes and "\tBIN"
// fails.
TEST(DeviceWords, PrinterTextIsBlanksOrBin) {
    struct Case {
        const char* text;
        bool allowed;
    };
    const Case cases[] = {
        {"", true},      {"   ", true},      {"BIN", true},    {"bin", true},
        {" bIn ", true}, {"BINX", false},    {"XBIN", false},  {"BI", false},
        {"B IN", false}, {"BIN BIN", false}, {"\tBIN", false}, {"BIN\t", false},
        {"BIN.", false}, {"\\DOOR", false},  {"9600", false},  {"B\xC9N", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isPrinterText(c.text), c.allowed);
    }
}

}  // namespace
}  // namespace korvade
