// The field reader and the byte source over arbitrary file bytes and every block size:
// the fields, the end test and the final failure agree with the plain line model, whose
// rule a CR in the file's first block chooses; no byte is lost or delivered twice across a
// block boundary; the file is read in whole blocks; and every line that the reader takes
// at once ends where its byte loop alone would end it, with the same line rule after it.
//
// Input: byte 0 picks a block size (the record length); byte 1 of the form 1kkkkkk1
// with k below 12 splices in a run of 32,760 + k bytes at the place byte 2 names; the
// rest is the file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/door_model.h"
#include "support/memory_file_services.h"
#include "support/memory_host.h"
#include "textio/field_reader.h"
#include "textio/file_channels.h"
#include "textio/run_error.h"

namespace {

using korvade::ChannelMode;
using korvade::FieldReader;
using korvade::FileChannels;
using korvade::RunError;
using korvade::WholeLines;
using korvade::model::LineModel;

constexpr std::string_view filePath = "C:\\IN.TXT";
constexpr int channel = 1;

[[noreturn]] void fail(const char* what, std::size_t at) {
    std::fprintf(stderr, "property broken: %s (at field %zu)\n", what, at);
    std::abort();
}

void require(bool holds, const char* what, std::size_t at = 0) {
    if (!holds) fail(what, at);
}

// The bytes of one block under a record length.
std::size_t blockBytesOf(int recordLength) {
    return recordLength == FileChannels::recordLengthNone ? korvade::model::firstBlockBytes
                                                          : static_cast<std::size_t>(recordLength);
}

int recordLengthFor(unsigned char selector) {
    static constexpr int edges[] = {255, 256, 257, 511, 513};
    if (selector == 0) return FileChannels::recordLengthNone;
    if (selector <= 250) return selector;
    return edges[selector - 251];
}

struct Fixture {
    explicit Fixture(WholeLines wholeLines = WholeLines::takenAtOnce)
        : reader{channels, wholeLines} {}

    korvade::testing::MemoryFileServices files;
    korvade::testing::RecordedOutput output;
    korvade::testing::MemoryScreen screen{output};
    korvade::testing::MemoryDevicePorts ports;
    korvade::ConsoleWriter console{screen};
    FileChannels channels{files, ports, console};
    FieldReader reader;
};

// Where a reading channel stands in its file: the blocks it has asked for and its place
// in the last one.
struct Place {
    int reads = 0;
    std::uint16_t fillCount = 0;
    std::uint16_t index = 0;
    bool moreData = false;
    korvade::LineRule lineRule = korvade::LineRule::firstBlockChooses;

    friend bool operator==(const Place&, const Place&) = default;
};

Place placeOf(const Fixture& fixture) {
    const korvade::Channel* record = fixture.channels.recordOf(channel);
    require(record != nullptr, "reading channel closed");
    return {fixture.files.countCalls(korvade::testing::DosCall::read), record->fillCount,
            record->index, record->has(korvade::channelflag::moreData), record->lineRule};
}

// A field holds no byte that would have ended it: no CR or LF at all where an LF ends a
// line, and where an LF is data, no CR but one right after an LF.
bool endsNoLine(std::string_view field, bool lineFeedIsData) {
    if (!lineFeedIsData) return field.find_first_of("\r\n") == std::string_view::npos;
    for (std::size_t at = field.find('\r'); at != std::string_view::npos;
         at = field.find('\r', at + 1)) {
        if (at == 0 || field[at - 1] != '\n') return false;
    }
    return true;
}

// The caller-file loop: the end test before every read.
void checkLoop(const std::string& file, int recordLength) {
    Fixture fixture;
    fixture.files.addFile(std::string(filePath), file);
    fixture.channels.openChannel(filePath, channel, recordLength, ChannelMode::read);
    LineModel model(file, blockBytesOf(recordLength));
    std::size_t fieldNumber = 0;
    for (;; ++fieldNumber) {
        const bool end = fixture.channels.atEnd(channel);
        require(end == model.atEnd(), "end test disagrees with the model", fieldNumber);
        // The test consumes nothing: asking twice gives the same answer.
        require(fixture.channels.atEnd(channel) == end, "end test consumed a byte", fieldNumber);
        if (end) break;
        const LineModel::Read expected = model.readField();
        try {
            const korvade::Text field = fixture.reader.readField(channel);
            require(expected.error == 0, "field read where the model fails", fieldNumber);
            require(field == expected.field, "field differs from the model", fieldNumber);
            require(endsNoLine(field, model.lineFeedIsData()), "a line end inside a field",
                    fieldNumber);
            require(fixture.reader.fieldEndedAtLineEnd() == expected.lineEnd,
                    "field ended at a line end where the model says otherwise", fieldNumber);
        } catch (const RunError& failure) {
            require(failure.number() == expected.error, "wrong failure", fieldNumber);
            return;
        }
    }
    // At the end every further read fails with 62 and the channel stays at its end.
    for (int again = 0; again < 2; ++again) {
        try {
            (void)fixture.reader.readField(channel);
            fail("read past the end gave a field", fieldNumber);
        } catch (const RunError& failure) {
            require(failure.number() == 62, "read past the end did not give 62", fieldNumber);
        }
        require(fixture.channels.atEnd(channel), "channel left its end", fieldNumber);
    }
    // Whole blocks: one read call per block and one that finds the end.
    const std::size_t block = blockBytesOf(recordLength);
    const std::size_t delivered = korvade::model::diskData(file).size();
    const auto reads =
        static_cast<std::size_t>(fixture.files.countCalls(korvade::testing::DosCall::read));
    require(reads <= delivered / block + 2, "more read calls than blocks");
    fixture.channels.closeChannels({channel});
    require(fixture.channels.recordOf(channel) == nullptr, "channel still open after close");
    require(fixture.files.openHandleCount() == 0, "handle left open");
}

// The settings reads: no end test, reads until the first failure.
void checkReadsOnly(const std::string& file, int recordLength) {
    Fixture fixture;
    fixture.files.addFile(std::string(filePath), file);
    fixture.channels.openChannel(filePath, channel, recordLength, ChannelMode::read);
    LineModel model(file, blockBytesOf(recordLength));
    korvade::Text previous = "unchanged";
    for (std::size_t fieldNumber = 0;; ++fieldNumber) {
        const LineModel::Read expected = model.readField();
        korvade::Text receiver = previous;
        try {
            receiver = fixture.reader.readField(channel);
            require(expected.error == 0, "field read where the model fails", fieldNumber);
            require(receiver == expected.field, "field differs from the model", fieldNumber);
            previous = receiver;
        } catch (const RunError& failure) {
            require(failure.number() == expected.error, "wrong failure", fieldNumber);
            require(receiver == previous, "failed read changed its receiver", fieldNumber);
            break;
        }
    }
    fixture.channels.closeAll();
    require(fixture.files.openHandleCount() == 0, "handle left open after closeAll");
}

// Two readers side by side, one taking the lines that wait whole at once and one leaving
// every line to the byte loop: from the same place, each read gives the same field or
// the same failure and leaves both channels at the same place.
void checkWholeLines(const std::string& file, int recordLength) {
    Fixture atOnce;
    Fixture byLoop(WholeLines::byTheByteLoop);
    for (Fixture* fixture : {&atOnce, &byLoop}) {
        fixture->files.addFile(std::string(filePath), file);
        fixture->channels.openChannel(filePath, channel, recordLength, ChannelMode::read);
    }
    for (std::size_t fieldNumber = 0;; ++fieldNumber) {
        int failures[2] = {0, 0};
        korvade::Text fields[2];
        Fixture* fixtures[2] = {&atOnce, &byLoop};
        for (int i = 0; i < 2; ++i) {
            try {
                fields[i] = fixtures[i]->reader.readField(channel);
            } catch (const RunError& failure) {
                failures[i] = failure.number();
            }
        }
        require(failures[0] == failures[1], "the byte loop fails otherwise", fieldNumber);
        require(fields[0] == fields[1], "the byte loop reads another field", fieldNumber);
        require(placeOf(atOnce) == placeOf(byLoop), "the byte loop ends the line elsewhere",
                fieldNumber);
        if (failures[0] != 0) return;
    }
}

// The model itself accounts for every byte: field bytes, dropped NULs and line ends
// add up to the bytes before the Ctrl-Z, so the comparison above sees every byte once.
void checkModelAccounts(const std::string& file) {
    const std::string_view data = korvade::model::diskData(file);
    LineModel model(file);
    std::size_t fieldBytes = 0;
    std::size_t consumedBefore = 0;
    while (!model.atEnd()) {
        const LineModel::Read read = model.readField();
        if (read.error != 0) return;
        const std::string_view taken =
            data.substr(consumedBefore, model.consumed() - consumedBefore);
        std::size_t kept = 0;
        for (char byte : taken) kept += byte != '\0' ? 1 : 0;
        const std::size_t lineEnd = kept - read.field.size();
        require(lineEnd <= 2, "model lost bytes");
        fieldBytes += read.field.size();
        consumedBefore = model.consumed();
    }
    require(consumedBefore == data.size(), "model left bytes unread");
    require(fieldBytes <= data.size(), "model delivered bytes twice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    int chosen = recordLengthFor(data[0]);
    std::string file(reinterpret_cast<const char*>(data) + 3, size - 3);
    const bool spliced = (data[1] & 0x81) == 0x81 && ((data[1] >> 1) & 0x3F) < 12;
    if (spliced) {
        // Small blocks under a long line cost a call each and find nothing more.
        if (chosen > 0 && chosen < 128) chosen += 128;
        const std::size_t runLength = 32760 + ((data[1] >> 1) & 0x3F);
        const std::size_t at = file.size() * data[2] / 256;
        file.insert(at, runLength, 'x');
    }
    checkModelAccounts(file);
    // Byte-sized blocks for short files only: a spliced long line would cost a call per
    // byte and slow the search down without finding more.
    if (spliced) {
        checkLoop(file, chosen);
        checkReadsOnly(file, FileChannels::recordLengthNone);
        checkWholeLines(file, chosen);
        return 0;
    }
    std::vector<int> recordLengths = {FileChannels::recordLengthNone, chosen};
    if (file.size() <= 4096) recordLengths.push_back(1);
    for (int recordLength : recordLengths) {
        checkLoop(file, recordLength);
        checkReadsOnly(file, recordLength);
        checkWholeLines(file, recordLength);
    }
    return 0;
}
