#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_services.h"
#include "textio/device_words.h"
#include "textio/file_channels.h"

namespace korvade {

// Where an open would lead: a named device, or a disk file by its full path, and the
// buffer its record would get.
struct OpenTarget {
    const DeviceRow* device = nullptr;
    std::string fullPath;    // a disk file's
    bool lastIsCut = false;  // its last component as typed was cut to 8.3
    std::uint16_t bufferBytes = FileChannels::defaultBufferBytes;
};

// The steps of an open of a channel before it asks the file system or a device to open
// anything, raising as the open raises: the name, the device and whether it takes the
// mode, the full path (files tell the current drive and directory), the channel, the
// record length, and against the channels open now, the channel taken, a serial port in
// use and a path open already for writing. openChannel opens what it gives; a check of
// the setup judges its files by it without opening one.
OpenTarget judgeOpen(std::string_view name, int channel, int recordLength, ChannelMode mode,
                     host::FileServices& files, const FileChannels& channels);

}  // namespace korvade
