/*
 * Finds the inode flag that would refuse a write and words the refusal for the user. Both lookups
 * answer nothing when the flags cannot be had, so an empty result means that no such flag is
 * known, not that writing will succeed.
 */
#include "posix/file_attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/host_reason.h"
#include "host/joined_text.h"
#include "posix/descriptor_io.h"

namespace korvade::host {

std::optional<WriteAttribute> attributeRefusingWrites(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        return std::nullopt;
    }
    // The kernel reads and writes an int, whatever the ioctl's declared type says.
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
    // Tested first, so a file that carries both flags is reported as immutable.
    if ((flags & FS_IMMUTABLE_FL) != 0) return WriteAttribute::immutable;
    // A directory that is append-only still takes new entries.
    if ((flags & FS_APPEND_FL) != 0 && S_ISREG(info.st_mode)) return WriteAttribute::appendOnly;
    return std::nullopt;
}

std::optional<WriteAttribute> attributeRefusingWritesAt(int directory, const char* name) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOFOLLOW makes a
    // symbolic link fail, which gives nothing here.
    const CallResult<int> reader =
        openAtAboveStandard(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (reader.failed()) return std::nullopt;
    const std::optional<WriteAttribute> attribute = attributeRefusingWrites(reader.value);
    closeDescriptor(reader.value);
    return attribute;
}

std::string attributeCause(std::string_view doing, const std::string& hostPath,
                           WriteAttribute attribute, bool ofDirectory) {
    const bool appendOnly = attribute == WriteAttribute::appendOnly;
    const std::string_view what = ofDirectory ? "its directory " : "it ";
    const std::string_view refuses = ofDirectory  ? "no file be made in it"
                                     : appendOnly ? "no program rewrite it, root included"
                                                  : "no program change it, root included";
    const std::string_view path(hostPath);
    const std::size_t slash = path.rfind('/');
    // The directory of "/srv/doors/a.txt" is "/srv/doors"; for "/a.txt" the slash is at 0 and the
    // cut would be empty, so "/" is named.
    const std::string_view directory = slash == 0 || slash == std::string_view::npos
                                           ? std::string_view("/")
                                           : path.substr(0, slash);
    // The commands must name the inode that carries the flag, while the message still opens with
    // the file that was refused.
    const std::string_view shown = ofDirectory ? directory : path;
    return joined({doing, " ", hostPath, ": ", hostReason(EPERM), ": ", what,
                   appendOnly ? "is append-only (chattr +a)" : "is immutable (chattr +i)",
                   ", which lets ", refuses, "; lsattr -d ", shown, " shows it, and chattr ",
                   appendOnly ? "-a " : "-i ", shown, " as root clears it"});
}

}  // namespace korvade::host
