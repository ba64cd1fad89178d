#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/dos_reply.h"
#include "posix/signal_hold.h"

namespace korvade::host {

// What the file services keep of the handles they handed over, and the hold of the
// signals while a file is cut or newly made.
//
// A handle keeps the drive it was opened through, which its device information tells,
// and whether it is a regular file. A regular file stays one while it is open: its handle
// needs no fstat(2) to tell the device information or whether a write of no bytes cuts
// it. A file that the create made is empty until its first write, so the cut that the
// channels make before it has nothing to cut.
//
// The signals are held from the first cut until the last cut handle is closed. A file
// that the create makes is as empty as a cut one until it is closed: its hold begins
// before it is made, and its handle keeps it. A hang-up, or any other signal that ends or
// stops the program, between the cut and the close would leave the file empty, and the
// next door started on it would greet nobody.
class OpenHandles {
  public:
    struct OpenFile {
        Handle handle = 0;
        std::uint8_t drive = 0;  // 0 for A
        bool regularFile = false;
        bool emptyAsCreated = false;  // made by the create, nothing written since
        // What the reads took since the open, which tells the cause of a read past the
        // bound whether a FIFO's writer wrote at all.
        std::uint64_t bytesRead = 0;
    };

    // A DOS handle has 16 bits: a descriptor above them is no handle, and its open fails
    // with too many open files, for the cause that pastHandlesCause gives.
    static constexpr int handleMax = 0xFFFF;
    [[gnu::cold]] static std::string pastHandlesCause(int fd);

    OpenHandles() = default;
    OpenHandles(const OpenHandles&) = delete;
    OpenHandles& operator=(const OpenHandles&) = delete;

    void add(OpenFile file) { files_.push_back(file); }
    const OpenFile* find(Handle handle) const;
    bool isRegularFile(Handle handle) const;
    // Whether a cut of the handle has nothing to cut; the next write ends that.
    bool emptyAsCreated(Handle handle) const;
    void written(Handle handle);
    // The bytes the reads of the handle took since its open; a read adds to them.
    std::uint64_t bytesRead(Handle handle) const;
    void read(Handle handle, std::uint64_t bytes);
    // The handle is closed: it is forgotten, and ends its part of the hold.
    void closed(Handle handle);

    void beginCut(Handle handle);

    // The hold that a create begins before it makes its file.
    class CreateHold {
      public:
        explicit CreateHold(OpenHandles& handles);
        CreateHold(const CreateHold&) = delete;
        CreateHold& operator=(const CreateHold&) = delete;
        ~CreateHold();
        // The create made the file that handle names: the handle keeps the hold.
        void keptBy(Handle handle);

      private:
        OpenHandles& handles_;
        bool began_ = false;  // this create began the hold
        bool kept_ = false;
    };

  private:
    std::vector<OpenFile> files_;
    std::vector<Handle> cutHandles_;
    SignalHold signalHold_;
};

}  // namespace korvade::host
