/*
 * Drives the ports that stand for DOS devices against real host descriptors: pipes,
 * pseudo-terminals, a missing printer and refused serial settings. Tests that replace standard
 * input or output do so in a child process, which reports by its exit status: 0 when every step
 * held, else a number that tells which step failed. The ports object is built on a read deadline
 * and that on a step clock, so the three are declared in that order and the clock outlives its
 * users. The parent then judges the status and, for the console, the bytes that came out. Serial
 * settings are also parsed alone, without a port.
 */
#include "posix/posix_device_ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/serial_settings.h"
#include "posix/process.h"
#include "posix/read_deadline.h"
#include "support/child_process.h"
#include "support/step_clock.h"

namespace korvade::host {
namespace {

using korvade::testing::runInChild;
using korvade::testing::runInChildReadingOutput;
using korvade::testing::StepClock;

TEST(PosixDevicePorts, ConsoleWritesStandardOutputAndLeavesItOpen) {
    const auto [result, output] = runInChildReadingOutput([] {
        StepClock clock;
        ReadDeadline deadline(clock);
        PosixDevicePorts ports(deadline);
        const DosReply opened = ports.open(NamedPort::console, "");
        if (!opened.ok()) return 10;
        const std::string_view line = "DORINFO1.DEF\r\n";
        const DosReply written = ports.write(opened.value, {line.data(), line.size()});
        if (!written.ok() || written.value != line.size()) return 11;
        if (!ports.close(opened.value).ok()) return 12;
        // Written past the port, straight to the descriptor: this succeeds only if the port's
        // close left standard output open, and the text must then follow the port's line in the
        // output.
        return ::write(STDOUT_FILENO, "after", 5) == 5 ? 0 : 13;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, "DORINFO1.DEF\r\nafter");
}

TEST(PosixDevicePorts, ConsoleWithItsReaderGoneIsAWriteFault) {
    const int result = runInChild([] {
        prepareProcess();
        // The pipe is made inside the child so that no other process holds its read end. A copy
        // left open in the parent would count as a reader, and the write below would succeed.
        int output[2];
        if (::pipe(output) != 0) return 10;
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        StepClock clock;
        ReadDeadline deadline(clock);
        PosixDevicePorts ports(deadline);
        // No open comes before this write: the port's value for the console is the descriptor
        // itself, so standard output is named directly.
        const DosReply written = ports.write(STDOUT_FILENO, {"x", 1});
        if (ports.lastFailure().cause != "writing CONS: (standard output): Broken pipe") return 12;
        return written.critical == CriticalError{critical::writeFault, Target::characterDevice}
                   ? 0
                   : 11;
    });
    EXPECT_EQ(result, 0);  // and not killed by SIGPIPE
}

TEST(PosixDevicePorts, KeyboardReadsStandardInput) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    // The bytes stay in the pipe after its write end is closed, so the child can still read them,
    // and a read too many would meet the end of the file instead of waiting.
    ASSERT_EQ(::write(input[1], "AB\r", 3), 3);
    ::close(input[1]);
    const int result = runInChild([&] {
        ::dup2(input[0], STDIN_FILENO);
        StepClock clock;
        ReadDeadline deadline(clock);
        PosixDevicePorts ports(deadline);
        const DosReply opened = ports.open(NamedPort::keyboard, "");
        if (!opened.ok() || opened.value != STDIN_FILENO) return 10;
        char key = 0;
        const DosReply got = ports.read(opened.value, {&key, 1});
        if (!got.ok() || got.value != 1 || key != 'A') return 11;
        if (!ports.close(opened.value).ok()) return 12;
        // Getting B here also shows that the port took no more than the one byte asked for: had it
        // read ahead, B would be gone from the pipe.
        return ::read(STDIN_FILENO, &key, 1) == 1 && key == 'B' ? 0 : 13;  // not closed
    });
    ::close(input[0]);
    EXPECT_EQ(result, 0);
}

// Once reading is bounded, a keyboard that sends nothing is waited on until the bound
// and no longer, and the read fails as a device that is not ready. The time is the
// test's clock's, which passes by the wait alone.
TEST(PosixDevicePorts, KeyboardIsWaitedOnUntilTheBound) {
    int input[2];
    // Both ends stay open until the child is done. With the write end closed the read would meet
    // the end of the file at once, and there would be no wait to measure.
    ASSERT_EQ(::pipe(input), 0);
    const int result = runInChild([&] {
        ::dup2(input[0], STDIN_FILENO);
        StepClock clock;
        ReadDeadline deadline(clock);
        PosixDevicePorts ports(deadline);
        ports.boundReading(std::chrono::milliseconds(300),
                           "reading the settings file and the caller file");
        const auto start = clock.now();
        const DosReply opened = ports.open(NamedPort::keyboard, "");
        char key = 0;
        const DosReply got = ports.read(opened.value, {&key, 1});
        const auto waited = clock.now() - start;
        if (got.critical != CriticalError{critical::notReady, Target::characterDevice}) return 10;
        // Only the end of the sentence is looked for here; the next test compares a cause of this
        // form in full.
        if (ports.lastFailure().cause.find(
                " in all, and this FIFO or pipe sent no byte in that time") == std::string::npos) {
            return 12;
        }
        // The lower limit catches a read that gives up before its 300 milliseconds, the upper one
        // a read that goes on waiting after them.
        if (waited < std::chrono::milliseconds(300) || waited > std::chrono::seconds(5)) return 11;
        return 0;
    });
    ::close(input[0]);
    ::close(input[1]);
    EXPECT_EQ(result, 0);
}

// Keys that came from a writer that never closed standard input: the cause says that
// bytes came, and counts them from the keyboard's open.
TEST(PosixDevicePorts, KeyboardWhoseWriterNeverClosesSaysItsBytesCame) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    // One byte for each of the two opens below. The write end stays open, so the pipe is empty
    // after them but not ended.
    ASSERT_EQ(::write(input[1], "AB", 2), 2);
    const int result = runInChild([&] {
        ::dup2(input[0], STDIN_FILENO);
        StepClock clock;
        ReadDeadline deadline(clock);
        PosixDevicePorts ports(deadline);
        ports.boundReading(std::chrono::milliseconds(300),
                           "reading the settings file and the caller file");
        char key = 0;
        // The first open takes A and is closed. Its byte must not be counted for the second open,
        // which is why the cause below speaks of 1 byte and not of 2.
        const DosReply first = ports.open(NamedPort::keyboard, "");
        if (!ports.read(first.value, {&key, 1}).ok()) return 10;
        ports.close(first.value);
        const DosReply opened = ports.open(NamedPort::keyboard, "");
        if (!ports.read(opened.value, {&key, 1}).ok() || key != 'B') return 11;
        // Nothing is left to read and the writer is still there, so this read runs into the bound.
        const DosReply got = ports.read(opened.value, {&key, 1});
        if (got.critical != CriticalError{critical::notReady, Target::characterDevice}) return 12;
        return ports.lastFailure().cause ==
                       "reading the settings file and the caller file may take 300 milliseconds "
                       "in all, and this FIFO or pipe was still being written: its writer sent 1 "
                       "byte and never closed it, which ends the file"
                   ? 0
                   : 13;
    });
    ::close(input[0]);
    ::close(input[1]);
    EXPECT_EQ(result, 0);
}

// From a terminal the keys come as typed, Enter as CR, and the terminal gets its modes
// back at close.
TEST(PosixDevicePorts, KeyboardOnATerminalGivesKeysAsTyped) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(master, -1);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The slave side can be opened only once the master has been granted and unlocked. O_NOCTTY
    // keeps the terminal from becoming the controlling terminal of the test's process.
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_NE(slave, -1);
    // Tells the parent that the child has read its first key, and so has changed the modes.
    int firstKeyRead[2];
    ASSERT_EQ(::pipe(firstKeyRead), 0);
    // Typed before the program reads: held by the line editing until the modes change.
    ASSERT_EQ(::write(master, "k", 1), 1);

    // Forked by hand because the parent has to type Enter while the child is still running. The
    // child leaves by _Exit, which runs none of the exit handlers it inherited from the test
    // program.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(slave, STDIN_FILENO);
        termios before{};
        ::tcgetattr(STDIN_FILENO, &before);
        StepClock clock;
        ReadDeadline deadline(clock);
        PosixDevicePorts ports(deadline);
        const DosReply opened = ports.open(NamedPort::keyboard, "");
        termios now{};
        ::tcgetattr(STDIN_FILENO, &now);
        if (!opened.ok() || now.c_lflag != before.c_lflag) std::_Exit(10);  // open touches nothing
        char key = 0;
        // No Enter followed the k, so with line editing still on this read would not return.
        if (ports.read(opened.value, {&key, 1}).value != 1 || key != 'k') std::_Exit(11);
        (void)!::write(firstKeyRead[1], "", 1);
        // A terminal that turns CR into newline on input would give '\n' here; '\r' shows that
        // this translation is off while the port reads.
        if (ports.read(opened.value, {&key, 1}).value != 1 || key != '\r') std::_Exit(12);
        ::tcgetattr(STDIN_FILENO, &now);
        // Line editing must be off, but the keys that raise signals must still work, so that
        // Ctrl-C can end a program waiting for a key.
        if ((now.c_lflag & ICANON) != 0 || (now.c_lflag & ISIG) == 0) std::_Exit(13);
        ports.close(opened.value);
        ::tcgetattr(STDIN_FILENO, &now);
        std::_Exit(now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag ? 0 : 14);
    }
    ::close(firstKeyRead[1]);  // so that a child that fails early ends the wait
    char signal = 0;
    // Enter may be typed only after the first key was read: the terminal translates a byte when it
    // arrives, so a CR sent under the old modes could already have become a newline. The read
    // gives 0 instead of 1 if the child ended without sending its byte.
    EXPECT_EQ(::read(firstKeyRead[0], &signal, 1), 1);
    EXPECT_EQ(::write(master, "\r", 1), 1);  // Enter
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(firstKeyRead[0]);
    ::close(slave);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A pseudo-terminal whose slave side is the user's terminal, raw, so that the bytes
// arrive as they were written.
struct RawTerminal {
    // Raw modes also switch off output processing, which would otherwise put a CR before each
    // newline and blur what the port itself wrote. If no terminal can be had, both descriptors
    // stay -1 and the test is marked as failed, though a constructor cannot end it.
    RawTerminal() {
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) ADD_FAILURE() << "no pty";
    }
    ~RawTerminal() {
        ::close(master);
        ::close(slave);
    }
    // The destructor closes both descriptors, so a copy would close them a second time.
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Gives what has been written to the terminal since the last call, for reading takes the bytes
    // out. It collects blocks until 100 milliseconds pass without a new byte; the slave side held
    // open here means that the terminal does not hang up when the child ends.
    std::string shown() const {
        std::string bytes;
        pollfd ready{master, POLLIN, 0};
        char block[256];
        while (::poll(&ready, 1, 100) == 1) {
            const ssize_t got = ::read(master, block, sizeof block);
            if (got <= 0) break;
            bytes.append(block, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    int master = -1;
    int slave = -1;
};

// CONS: as the door directory: the door lines hold what callers typed, and on a
// terminal an ESC in them must not set the window title or clear the screen.
TEST(PosixDevicePorts, ConsoleOnATerminalShowsBytesAsTheConsoleWriterDoes) {
    struct ConsoleCase {
        const char* name;
        CharacterSet characters;
        std::string shown;
    };
    // ESC (1B) and BEL (07) come out as the signs code page 437 draws for them, or as a question
    // mark where the terminal itself uses that code page. The newline between A and B has no CR
    // before it and is treated the same way, while CR and newline together remain a line end. The
    // byte C9 is a box corner: converted for UTF-8, passed on as it is for code page 437.
    const ConsoleCase cases[] = {
        {"UTF-8", CharacterSet::utf8, "JOHN←]0;x•←[2J\r\nA◙B\r\nC\r\n╔"},
        {"code page 437", CharacterSet::codePage437, "JOHN?]0;x??[2J\r\nA?B\r\nC\r\n\xC9"},
    };
    // The second write ends in CR and the third begins with its newline, so the port must remember
    // the CR from one write to the next; otherwise that newline would be shown as a sign.
    const std::string_view writes[] = {"JOHN\x1b]0;x\x07\x1b[2J\r\n", "A\nB\r", "\nC\r\n", "\xC9"};
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawTerminal terminal;
        const int result = runInChild([&] {
            ::dup2(terminal.slave, STDOUT_FILENO);
            StepClock clock;
            ReadDeadline deadline(clock);
            PosixDevicePorts ports(deadline, c.characters);
            const DosReply opened = ports.open(NamedPort::console, "");
            if (!opened.ok()) return 10;
            for (const std::string_view bytes : writes) {
                const DosReply written = ports.write(opened.value, {bytes.data(), bytes.size()});
                // The count is of the bytes taken from the caller, not of those sent to the
                // terminal: the single byte C9 is counted as 1 although it becomes three bytes in
                // UTF-8.
                if (!written.ok() || written.value != bytes.size()) return 11;
            }
            return ports.close(opened.value).ok() ? 0 : 12;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(terminal.shown(), c.shown);
    }
}

TEST(PosixDevicePorts, RedirectedConsoleGetsTheExactBytes) {
    // Holds the same kinds of bytes that a terminal would be shown differently: ESC, BEL, a
    // newline without CR, and C9. With UTF-8 chosen below, a conversion made by mistake would
    // change the output.
    const std::string bytes = "JOHN\x1b]0;x\x07\r\nA\nB\xC9\r\n";
    const auto [result, output] = runInChildReadingOutput([&] {
        StepClock clock;
        ReadDeadline deadline(clock);
        PosixDevicePorts ports(deadline, CharacterSet::utf8);
        const DosReply opened = ports.open(NamedPort::console, "");
        return opened.ok() && ports.write(opened.value, {bytes.data(), bytes.size()}).ok() ? 0 : 10;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, bytes);
}

// The modes are set at the first read only: what changes them afterwards (another
// program on the terminal, here the test) is not undone by the next read.
TEST(PosixDevicePorts, KeyboardModesAreSetOnlyOnce) {
    RawTerminal terminal;
    termios cooked{};
    ::tcgetattr(terminal.slave, &cooked);
    // The terminal starts out raw. Line editing is switched on so that the first read has a mode
    // to change: the key typed next has no Enter after it and is readable only once that is done.
    cooked.c_lflag |= ICANON;
    ::tcsetattr(terminal.slave, TCSANOW, &cooked);
    ASSERT_EQ(::write(terminal.master, "a", 1), 1);
    const int result = runInChild([&] {
        ::alarm(10);  // a read that waits for a key fails the test instead of hanging it
        ::dup2(terminal.slave, STDIN_FILENO);
        StepClock clock;
        ReadDeadline deadline(clock);
        PosixDevicePorts ports(deadline);
        const DosReply opened = ports.open(NamedPort::keyboard, "");
        char key = 0;
        if (ports.read(opened.value, {&key, 1}).value != 1 || key != 'a') return 10;
        // A read that gives what is there without waiting for a key.
        termios now{};
        ::tcgetattr(STDIN_FILENO, &now);
        // With both values at 0 a read returns at once, with no bytes when no key is there.
        now.c_cc[VMIN] = 0;
        now.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &now);
        const DosReply again = ports.read(opened.value, {&key, 1});
        // A successful read of 0 bytes shows that the modes set just above are still in force,
        // since no second key was typed.
        return again.ok() && again.value == 0 ? 0 : 11;
    });
    EXPECT_EQ(result, 0);
}

TEST(PosixDevicePorts, MissingPrinterPortFailsToOpen) {
    if (std::filesystem::exists("/dev/lp2")) GTEST_SKIP() << "this machine has /dev/lp2";
    StepClock clock;
    ReadDeadline deadline(clock);
    PosixDevicePorts ports(deadline);
    const DosReply opened = ports.open(NamedPort::lpt3, "BIN");
    EXPECT_FALSE(opened.ok());
    // The error is a plain DOS error code with no critical error beside it, unlike the reads and
    // writes above that fail on a device already in use.
    EXPECT_NE(opened.error, 0);  // a plain failure: the device is unavailable
    EXPECT_FALSE(opened.critical);
    // The host counts its printers from 0, so LPT3: is /dev/lp2.
    EXPECT_EQ(ports.lastFailure().cause, "cannot open LPT3: (/dev/lp2): No such file or directory");
}

TEST(PosixDevicePorts, SerialPortWithSettingsNotUnderstoodFailsToOpen) {
    StepClock clock;
    ReadDeadline deadline(clock);
    PosixDevicePorts ports(deadline);
    // X is no parity letter. The cause must be about the text even on a machine without this
    // serial port, so the settings have to be judged before a missing device is reported.
    const DosReply opened = ports.open(NamedPort::com1, "9600,X,8,1");
    EXPECT_FALSE(opened.ok());
    EXPECT_FALSE(opened.critical);
    EXPECT_EQ(ports.lastFailure().cause,
              "COM1: takes line settings such as 9600,N,8,1, not \"9600,X,8,1\"");
}

// Two outcomes must be kept apart: no settings at all means that the text was refused, while
// settings with empty members mean that it was accepted and leaves those values of the line as
// they are.
struct SerialCase {
    const char* name;
    std::string_view text;
    std::optional<SerialSettings> settings;
};

TEST(ParseSerialSettings, ReadsSpeedParityDataAndStopBits) {
    // Fields go by position, so "9600,,7" gives speed 9600 and 7 data bits and leaves parity and
    // stop bits unset. What follows the fourth field is ignored, but one bad field among the first
    // four refuses the whole text, as "9600,N,4,1" does for its data bits.
    const SerialCase cases[] = {
        {"all four", "9600,N,8,1", SerialSettings{9600, Parity::none, 8, 1}},
        {"even seven two", "2400,E,7,2", SerialSettings{2400, Parity::even, 7, 2}},
        {"odd in lower case", "38400,o,8,1", SerialSettings{38400, Parity::odd, 8, 1}},
        {"empty keeps everything", "", SerialSettings{}},
        {"blanks only keep everything", "   ", SerialSettings{}},
        {"speed only", "19200", SerialSettings{19200, std::nullopt, std::nullopt, std::nullopt}},
        {"empty field keeps that one", "9600,,7",
         SerialSettings{9600, std::nullopt, 7, std::nullopt}},
        {"blanks around fields", " 1200 , E , 7 , 1 ", SerialSettings{1200, Parity::even, 7, 1}},
        {"handshake options passed over", "9600,N,8,1,RS,CS0",
         SerialSettings{9600, Parity::none, 8, 1}},
        {"speed not a number", "fast,N,8,1", std::nullopt},
        {"speed zero", "0,N,8,1", std::nullopt},
        {"speed with a sign", "+9600", std::nullopt},
        {"unknown parity", "9600,M,8,1", std::nullopt},
        {"parity spelled out", "9600,NONE,8,1", std::nullopt},
        {"four data bits", "9600,N,4,1", std::nullopt},
        {"nine data bits", "9600,N,9,1", std::nullopt},
        {"three stop bits", "9600,N,8,3", std::nullopt},
        {"one and a half stop bits", "9600,N,8,1.5", std::nullopt},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseSerialSettings(c.text), c.settings);
    }
}

}  // namespace
}  // namespace korvade::host
