#pragma once

#include <string>
#include <string_view>

#include "conversion/run_sequence.h"
#include "host/dry_run.h"
#include "host/screen.h"
#include "host/standard_streams.h"

namespace korvade {

// The console of a check: plain lines on standard output in the host's convention, each
// ended by LF and every byte outside 20h to 7Eh as \xNN, as on standard error. It clears
// nothing and draws no cell.
class ReportScreen final : public host::Screen {
  public:
    explicit ReportScreen(host::StandardStreams& streams) : streams_(streams) {}

    bool drawsCells() override { return false; }
    // No line of a report is broken, however long.
    host::ScreenSize size() override { return host::largestScreen; }
    void clear() override {}
    void putCell(std::uint16_t /*row*/, std::uint16_t /*col*/, unsigned char /*byte*/) override {}
    void scrollTextArea() override {}
    void placeCursor(std::uint16_t /*row*/, std::uint16_t /*col*/) override {}
    void writePlain(std::string_view bytes) override;
    void endPlainLine() override { pending_ += '\n'; }
    void flush() override;
    void restore() override { flush(); }

  private:
    host::StandardStreams& streams_;
    std::string pending_;
};

// The exit status of a check that found no failure but did not see all that a run reads
// or meets. No run exits with it: no error has the number 1.
inline constexpr int checkSawNotEverything = 1;

// korvade --check: the steps of a conversion up to the door file's open, on the named
// settings file (the command tail after "--check"), with no clear and no sign-on box.
// It shows what each step found: the user korvade runs as, the drives, each file's name,
// full DOS path and host path, the node and where it came from, whether the door file
// would be created or rewritten, and the door lines. The settings file and the caller
// file are read as a run reads them, save a FIFO, a socket or a device, which a read
// would take the board's data from; the door record is written as the run writes it, on
// the dry run of the file services (host.files, which files is), which judges the door
// file by the run's own plan, by the user's right to write it and by the locks held on
// it, and opens nothing for writing. A failure ends the check as it ends a run, with its
// error line. Gives the exit status: the number of the first failure found; otherwise
// checkSawNotEverything where a file was not read or the door file's locks were not
// asked; otherwise 0.
int runCheck(std::string_view settingsTail, HostServices& host, host::DryRunServices& files,
             const host::SetupFacts& facts);

}  // namespace korvade
