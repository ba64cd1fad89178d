#pragma once

// Plain models of the line rules and the door rules, written from the rules alone and
// sharing no code with the program, for the fuzz targets and the end-to-end tests to
// check the program against.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvade::model {

inline constexpr std::size_t longestField = 32766;

// The bytes that a disk file delivers: everything before its first Ctrl-Z.
inline std::string_view diskData(std::string_view file) {
    const std::size_t stop = file.find('\x1A');
    return stop == std::string_view::npos ? file : file.substr(0, stop);
}

// A disk file's first block, which chooses its line rule: a CR among its bytes before
// any Ctrl-Z makes a DOS file.
inline constexpr std::size_t firstBlockBytes = 512;

// One read position through a disk file, with the line rules. The file is read in blocks
// of the size given (the channel's record length, 512 without one).
class LineModel {
  public:
    explicit LineModel(std::string_view file, std::size_t blockBytes = firstBlockBytes)
        : data_(diskData(file)),
          crEnds_(data_.substr(0, blockBytes).find('\r') != std::string_view::npos) {}

    bool atEnd() const { return at_ >= data_.size(); }

    // The next field, or the error number the read ends with (62 at the end of data,
    // 5 when 32,767 bytes are taken for one field, dropped NULs counted). A file whose
    // first block holds a CR is a DOS file: a line ends at CR (with the LF right after
    // it), an LF is data, and so is a CR right after such an LF. Any other file is an LF
    // file: a line ends at CR LF, at CR and at LF.
    struct Read {
        std::string field;
        std::uint8_t error = 0;
        bool lineEnd = false;  // the field ended at a line end, not at the end of the data
    };
    Read readField() {
        Read read;
        if (atEnd()) {
            read.error = 62;
            return read;
        }
        std::size_t taken = 0;
        bool afterLineFeed = false;
        while (at_ < data_.size()) {
            const char byte = data_[at_++];
            const bool lineEndByte = byte == '\n' || byte == '\r';
            const bool data = crEnds_ && (byte == '\n' || (afterLineFeed && byte == '\r'));
            read.lineEnd = lineEndByte && !data;
            if (read.lineEnd && byte == '\n') return read;
            if (read.lineEnd) {
                if (at_ < data_.size() && data_[at_] == '\n') ++at_;
                return read;
            }
            afterLineFeed = byte == '\n';
            if (++taken > longestField) {
                read.field.clear();
                read.error = 5;
                return read;
            }
            if (byte != '\0') read.field.push_back(byte);
        }
        return read;
    }

    std::size_t consumed() const { return at_; }

    // Whether the file is a DOS file, whose LFs are data.
    bool lineFeedIsData() const { return crEnds_; }

  private:
    std::string_view data_;
    bool crEnds_ = false;
    std::size_t at_ = 0;
};

// Six reads with no end test between them, as the settings are read.
struct SettingsModel {
    std::vector<std::string> fields;  // six on success
    std::uint8_t error = 0;
};
inline SettingsModel readSettings(std::string_view file) {
    SettingsModel settings;
    LineModel lines(file);
    for (int i = 0; i < 6; ++i) {
        LineModel::Read read = lines.readField();
        if (read.error != 0) {
            settings.error = read.error;
            return settings;
        }
        settings.fields.push_back(std::move(read.field));
    }
    return settings;
}

// Reads while the end test is false, as the caller file is loaded; entries past the
// fortieth are dropped. A file of fewer lines than the door lines read (31) is one the
// board did not finish: 62, once the reads are done.
inline constexpr std::size_t callerLinesRead = 31;
struct CallerModel {
    std::vector<std::string> entries;  // index 0 is entry 1
    std::uint8_t error = 0;
    std::string entry(std::size_t number) const {
        return number >= 1 && number <= entries.size() ? entries[number - 1] : std::string();
    }
};
inline CallerModel readCaller(std::string_view file) {
    CallerModel caller;
    LineModel lines(file);
    std::size_t count = 0;
    while (!lines.atEnd()) {
        LineModel::Read read = lines.readField();
        if (read.error != 0) {
            caller.error = read.error;
            return caller;
        }
        ++count;
        if (caller.entries.size() < 40) caller.entries.push_back(std::move(read.field));
    }
    if (count < callerLinesRead) caller.error = 62;
    return caller;
}

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The twelve door lines from the settings and the caller entries. The speed is the run
// of decimal digits at the start of entry 31.
inline std::vector<std::string> doorLines(const std::vector<std::string>& settings,
                                          const CallerModel& caller) {
    std::vector<std::string> lines(settings.begin(), settings.begin() + 3);
    const bool local = startsWith(caller.entry(28), "LOCAL");
    lines.push_back(local ? std::string("COM0") : caller.entry(29));
    if (local) {
        lines.emplace_back("0 BAUD,N,8,1");
    } else {
        const std::string speedEntry = caller.entry(31);
        std::size_t digits = 0;
        while (digits < speedEntry.size() && speedEntry[digits] >= '0' &&
               speedEntry[digits] <= '9') {
            ++digits;
        }
        const bool eightBits = startsWith(caller.entry(27), "8");
        lines.push_back(speedEntry.substr(0, digits) + (eightBits ? " BAUD,N,8,1" : " BAUD,E,7,1"));
    }
    lines.emplace_back("0");
    const std::string name = caller.entry(1);
    const std::size_t blank = name.find(' ');
    if (blank == std::string::npos || blank + 1 >= name.size()) {
        lines.push_back(name);
        lines.emplace_back(" ");
    } else {
        lines.push_back(name.substr(0, blank));
        lines.push_back(name.substr(blank + 1));
    }
    lines.push_back(caller.entry(3));
    lines.emplace_back(startsWith(caller.entry(6), "COLOR") ? "1" : "0");
    lines.push_back(caller.entry(4));
    lines.push_back(caller.entry(5));
    return lines;
}

// Whether a door kit would misread the door lines: one that does not fit the kit's fgets
// buffer with its CR LF and NUL (255 bytes, 80 for door lines 5 and 6), or one that holds
// an LF, which the run refuses with 5 before it touches the door file.
inline bool misreadByDoorKits(const std::vector<std::string>& lines) {
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::size_t buffer = index == 4 || index == 5 ? 80 : 255;
        if (lines[index].size() + 3 > buffer) return true;
        if (lines[index].find('\n') != std::string::npos) return true;
    }
    return false;
}

// The door file's bytes: every line followed by CR LF, nothing else.
inline std::string doorFile(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

// The node that names the door file: the settings' own, or entry 35 for "0" or empty;
// then the two digits 10 to 35 as the letters A to Z that door kits use.
inline std::string chosenNode(const std::vector<std::string>& settings, const CallerModel& caller) {
    const std::string& given = settings[5];
    const std::string node = given == "0" || given.empty() ? caller.entry(35) : given;
    for (int number = 10; number <= 35; ++number) {
        if (node == std::to_string(number))
            return std::string(1, static_cast<char>('A' + number - 10));
    }
    return node;
}

// The host name a created file gets: its DOS name in lower case, but for DORINFO, one
// letter and .DEF, the letter in upper case, as door kits search for it.
inline std::string createdHostName(std::string_view dosName) {
    std::string name;
    for (char byte : dosName) {
        name.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
    }
    const bool letter = name.size() == 12 && name.substr(0, 7) == "dorinfo" &&
                        name.substr(8) == ".def" && name[7] >= 'a' && name[7] <= 'z';
    if (letter) name[7] = static_cast<char>(name[7] - 'a' + 'A');
    return name;
}

// The command-tail rule: leading blanks skipped, up to CR or NUL, a-z upper-cased; the
// default name when nothing is left.
inline std::string settingsFileName(std::string_view tail) {
    std::size_t start = 0;
    while (start < tail.size() && tail[start] == ' ') ++start;
    std::string name;
    for (std::size_t at = start; at < tail.size() && tail[at] != '\r' && tail[at] != '\0'; ++at) {
        const char byte = tail[at];
        name.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte);
    }
    return name.empty() ? std::string("KORVADE.CFG") : name;
}

// The error line's text, without its line end.
inline std::string errorLine(unsigned number, std::string_view fileName) {
    std::string digits = std::to_string(number);
    std::string line = "ERROR ";
    line.append(3 - digits.size(), ' ');
    line += digits;
    line += " occurred on file ";
    line += fileName;
    line += ' ';
    return line;
}

// The "reading " or "creating " console line with its name, as redirected output
// receives it: the name goes on a line of its own when it does not fit behind
// the word in 80 columns.
inline std::string namedLine(std::string_view word, std::string_view name) {
    std::string line(word);
    if (name.size() > 80 - word.size()) line += "\r\n";
    line += name;
    line += "\r\n";
    return line;
}

// Whether a name opens a named device instead of a file.
inline bool isDeviceName(std::string_view name) {
    if (name.size() < 5 || name[4] != ':') return false;
    std::string word;
    for (char byte : name.substr(0, 4)) {
        word.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte);
    }
    for (std::string_view device :
         {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"}) {
        if (word == device) return true;
    }
    return false;
}

// Whether a node names no door file: empty, or with a separator or a colon; or, for a
// door name that is no device name, a node that DORINFO<node>.DEF cannot hold as an
// 8.3 name (more than one byte, a dot, a pattern, a byte below 20h or one of "+,:;<=>[]|).
inline bool nodeRefused(std::string_view node, std::string_view doorName) {
    if (node.empty() || node.find_first_of("\\/:") != std::string_view::npos) return true;
    if (isDeviceName(doorName)) return false;
    if (node.size() > 1) return true;
    const auto byte = static_cast<unsigned char>(node[0]);
    return byte < 0x20 || std::string_view(".*?\"+,;<=>[]|").find(static_cast<char>(byte)) !=
                              std::string_view::npos;
}

}  // namespace korvade::model
