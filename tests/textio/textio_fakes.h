#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/device_ports.h"
#include "host/screen.h"
#include "textio/run_error.h"

namespace korvade::testing {

// A screen that keeps what is written to it, as redirected output.
class RecordingScreen : public host::Screen {
  public:
    bool drawsCells() override { return false; }
    host::ScreenSize size() override { return {}; }
    void clear() override {}
    void putCell(std::uint16_t, std::uint16_t, unsigned char) override {}
    void scrollTextArea() override {}
    void placeCursor(std::uint16_t, std::uint16_t) override {}
    void writePlain(std::string_view bytes) override { shown.append(bytes); }
    // Adds carriage return and line feed, so expected text in tests must contain both.
    void endPlainLine() override { shown.append("\r\n"); }
    void flush() override {}
    void restore() override {}

    std::string shown;
};

// The named devices, with input to hand out and output kept per port.
class FakePorts : public host::DevicePorts {
  public:
    struct Port {
        std::string input;
        std::string output;
        int opens = 0;
        int closes = 0;
        std::string settings;
    };

    host::DosReply open(host::NamedPort port, std::string_view settings) override {
        // A prepared reply returns before anything is recorded, so opens counts only the calls
        // that succeeded.
        if (openReply) return *openReply;
        Port& opened = ports[port];
        ++opened.opens;
        opened.settings = std::string(settings);
        return host::DosReply::success(handleOf(port));
    }
    host::DosReply read(host::Handle handle, std::span<char> into) override {
        // Counted before the prepared reply is looked at, so failed reads count as well; they
        // leave the input as it was. Writes work the same way.
        ++readCalls;
        if (readReply) return *readReply;
        std::string& input = ports[portOf(handle)].input;
        // Hands out no more than is left. Once the input is used up, a read succeeds with 0 bytes.
        const std::size_t count = std::min(into.size(), input.size());
        std::copy_n(input.begin(), count, into.begin());
        input.erase(0, count);
        return host::DosReply::success(static_cast<std::uint16_t>(count));
    }
    host::DosReply write(host::Handle handle, std::span<const char> from) override {
        ++writeCalls;
        if (writeReply) return *writeReply;
        // The inner minimum keeps the unsigned subtraction from wrapping: with shortBy 3, ten
        // bytes store 7 and two bytes store 0.
        const std::size_t count = from.size() - std::min<std::size_t>(from.size(), shortBy);
        ports[portOf(handle)].output.append(from.data(), count);
        return host::DosReply::success(static_cast<std::uint16_t>(count));
    }
    host::DosReply close(host::Handle handle) override {
        ++ports[portOf(handle)].closes;
        return host::DosReply::success();
    }

    // Port and handle convert by adding or subtracting 100, so no table of open handles is needed.
    // portOf expects a handle made here.
    static host::Handle handleOf(host::NamedPort port) {
        return static_cast<host::Handle>(100 + static_cast<int>(port));
    }
    static host::NamedPort portOf(host::Handle handle) {
        return static_cast<host::NamedPort>(handle - 100);
    }

    // Entries appear on first use, so a test can fill a port's input before it is opened.
    std::map<host::NamedPort, Port> ports;
    std::optional<host::DosReply> openReply;
    std::optional<host::DosReply> readReply;
    std::optional<host::DosReply> writeReply;
    std::size_t shortBy = 0;  // bytes each write leaves untaken
    int readCalls = 0;
    int writeCalls = 0;
};

// The number a call raises, 0 when it raises nothing.
template <typename Call>
int errorOf(Call&& call) {
    // Only RunError is caught; another exception passes through to the test.
    try {
        call();
    } catch (const RunError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace korvade::testing
