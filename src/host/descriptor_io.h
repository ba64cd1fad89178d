#pragma once

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "host/host_errors.h"

namespace korvade::host {

// What a read or write on a descriptor gave: the bytes moved, or the DOS failure.
struct Transfer {
    std::uint16_t bytes = 0;
    std::optional<HostFailure> failure;
};

// What a descriptor is, asked only when a call has failed, since the answer depends on it.
using ObjectOf = HostObject (*)(int fd);

// As a file on a disk sees it: only a character special file is a device.
HostObject objectOfFile(int fd);
// As a named device sees it: only a regular file (a redirected standard stream) is not.
HostObject objectOfPort(int fd);

// One read call, however few bytes it brings: a disk block costs one call.
Transfer readOnce(int fd, std::span<char> into, ObjectOf objectOf);
// Writes until every byte is taken or the call fails; a full disk ends the loop with
// the bytes written so far, as DOS reports it.
Transfer writeAll(int fd, std::span<const char> from, ObjectOf objectOf);
// Console bytes: written however often the descriptor takes only a part, is interrupted
// or would block; a failure is dropped, since the console must not stop the conversion.
// Async-signal-safe (write and poll only), so the exit guard's handler may use it.
void writeEverything(int fd, std::string_view bytes);
// A program started with a standard descriptor closed, where /dev/null cannot fill it,
// would give that number to the next file it opens, and console bytes meant for 0, 1 or
// 2 would land in the file. So every descriptor the host side opens is moved to 3 or
// above, close-on-exec. Each returns -1 with errno set when the open or the move fails.

// open(2), retried when interrupted; mode is for O_CREAT.
int openAboveStandard(const char* path, int flags, unsigned mode = 0);
// fd itself when it is 3 or above; otherwise a duplicate from 3 up, and fd is closed.
int moveAboveStandard(int fd);
// opendir(3) on a descriptor from 3 up; nullptr with errno set when it fails.
DIR* openDirectoryListing(const char* path);

// Descriptors are opened without waiting (a fifo without a writer, a serial line
// without carrier) and block as usual once open.
bool makeBlocking(int fd);

}  // namespace korvade::host
