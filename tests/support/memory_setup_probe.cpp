/*
 * Answers the questions of a setup check from an in-memory drive and from maps of exceptions that
 * a test fills in. The setters and look bring paths to one spelling of separators, so that their
 * map keys meet. look finds out what a path names and remembers which full path belongs to the
 * host path it hands out. writeAccess and locks get only the probed file and go back through that
 * record, so look has to come first, on the same probe.
 */
#include "support/memory_setup_probe.h"

#include <algorithm>
#include <utility>

#include "host/dos_name_rules.h"

namespace korvade::testing {
namespace {

using host::EntryType;
using host::ProbedFile;
using host::ProbeFailure;

// Only separators change, C:/DOORS becoming C:\DOORS. Letter case is kept, so a path set in
// another case is a different key.
std::string normalized(std::string_view fullPath) {
    std::string path(fullPath);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string lowerCase(std::string text) {
    for (char& byte : text) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }
    return text;
}

std::string lastComponent(std::string_view fullPath) {
    // Without a separator, npos + 1 wraps to 0 and the whole text is returned.
    return std::string(fullPath.substr(fullPath.find_last_of("\\/") + 1));
}

ProbeFailure accessDenied(std::string cause) {
    return ProbeFailure{host::DosReply::failure(host::dos::accessDenied), host::dos::accessDenied,
                        std::move(cause)};
}

}  // namespace

void MemorySetupProbe::setType(std::string fullPath, EntryType type) {
    // An entry here also makes look treat a path as existing when the drive has no such file,
    // provided its directory exists.
    types_[normalized(fullPath)] = type;
}

void MemorySetupProbe::refuseWriting(std::string fullPath, ProbeFailure answer) {
    // For a missing file the key is still the path of the file, not of its directory, because
    // writeAccess looks up the path that look recorded.
    writeRefusals_[normalized(fullPath)] = std::move(answer);
}

void MemorySetupProbe::holdLock(std::string fullPath, ProbeFailure answer) {
    locks_[normalized(fullPath)] = std::move(answer);
}

void MemorySetupProbe::refuseReading(std::string fullPath, std::string reason) {
    readRefusals_[normalized(fullPath)] = std::move(reason);
}

void MemorySetupProbe::nameOnHost(std::string directory, std::string hostName) {
    // Give the directory without a trailing separator: hostPathOf looks it up that way, and a key
    // ending in one would never match.
    hostNames_[normalized(directory)] = std::move(hostName);
}

void MemorySetupProbe::setAge(std::string fullPath, std::chrono::seconds age) {
    ages_[normalized(fullPath)] = age;
}

host::RunUser MemorySetupProbe::user() {
    calls.emplace_back("user");
    return runUser;
}

host::DriveTable MemorySetupProbe::drives() {
    calls.emplace_back("drives");
    return driveTable;
}

// Expects a normalized path that starts with a drive letter, colon and backslash. With C: at
// /srv/bbs and C:\DOORS\TRADEWAR.S named tradewars, C:\DOORS\TRADEWAR.S\A.DAT becomes
// /srv/bbs/DOORS/tradewars/ followed by the host name of the file, or by A.DAT if the drive gives
// none.
std::string MemorySetupProbe::hostPathOf(std::string_view fullPath, bool missing) const {
    // The fallback for a drive that is not in the table: D: gets /d.
    std::string root = lowerCase(std::string(1, fullPath.front()));
    root.insert(0, 1, '/');
    for (const host::DriveRoot& drive : driveTable.drives) {
        if (drive.letter == fullPath.front()) root = drive.root;
    }
    std::string rest(fullPath.substr(3));
    // For a file directly in the root this is 0, so the loop below adds no directory.
    const std::size_t last = rest.find_last_of('\\') + 1;
    const std::string name = missing ? files_.createdHostName(rest.substr(last))
                                     : files_.hostNameOf(fullPath).value_or(rest.substr(last));
    // Each directory by its host name.
    std::string hostRest;
    for (std::size_t at = 0; at < last;) {
        const std::size_t end = rest.find('\\', at);
        // The lookup needs the full path up to this component, not the component alone: for
        // DOORS\SUB\X it asks for C:\DOORS, then C:\DOORS\SUB.
        const std::string directory = std::string(fullPath.substr(0, 3)) + rest.substr(0, end);
        const auto named = hostNames_.find(directory);
        hostRest += (named != hostNames_.end() ? named->second : rest.substr(at, end - at)) + "/";
        at = end + 1;
    }
    return root + "/" + hostRest + name;
}

std::string MemorySetupProbe::fullPathOf(const ProbedFile& file) const {
    const auto found = fullPaths_.find(file.hostPath);
    return found == fullPaths_.end() ? std::string() : found->second;
}

// As the host's open looks: a missing directory is path not found; for writing, anything
// but a regular file that may be written or a character device is refused.
ProbedFile MemorySetupProbe::look(std::string_view fullPath, host::Access access) {
    const bool forWriting = access == host::Access::writeOnly;
    const std::string path = normalized(fullPath);
    calls.push_back("look " + path + (forWriting ? " 1" : " 0"));
    ProbedFile probed;
    probed.createdName = files_.createdHostName(lastComponent(path));
    const MemoryFileServices::Entry entry = files_.entryAt(path);
    // Returns before a host path is worked out or recorded, so writeAccess and locks cannot find
    // this file afterwards.
    if (entry == MemoryFileServices::Entry::noDirectory) {
        probed.failure = ProbeFailure{host::DosReply::failure(host::dos::pathNotFound),
                                      host::dos::pathNotFound, "no directory"};
        return probed;
    }
    const auto special = types_.find(path);
    if (entry == MemoryFileServices::Entry::none && special == types_.end()) {
        probed.kind = ProbedFile::Kind::missing;
        probed.hostPath = hostPathOf(path, true);
        // Recorded for a missing file as well, so that writeAccess can answer whether it could be
        // created.
        fullPaths_[probed.hostPath] = path;
        return probed;
    }
    probed.hostPath = hostPathOf(path, false);
    fullPaths_[probed.hostPath] = path;
    switch (entry) {
        case MemoryFileServices::Entry::directory:
            probed.type = EntryType::directory;
            break;
        case MemoryFileServices::Entry::device:
            probed.type = EntryType::characterDevice;
            break;
        default:
            probed.type = EntryType::regularFile;
            break;
    }
    // A type set by the test wins over what the drive says, and the refusal below goes by it.
    if (special != types_.end()) probed.type = special->second;
    if (const auto age = ages_.find(path); age != ages_.end()) probed.age = age->second;
    // A directory is refused for reading too, while a FIFO or socket is refused only for writing.
    // The read-only test asks the drive's entry, so setType does not lift it.
    const bool refused =
        probed.type == EntryType::directory ||
        (forWriting &&
         (entry == MemoryFileServices::Entry::readOnlyFile ||
          (probed.type != EntryType::regularFile && probed.type != EntryType::characterDevice)));
    if (refused) {
        // The host path, type and age are already filled in and stay in the answer beside the
        // failure.
        probed.failure = accessDenied("refused for its kind");
        return probed;
    }
    probed.kind = ProbedFile::Kind::existing;
    return probed;
}

std::optional<ProbeFailure> MemorySetupProbe::writeAccess(const ProbedFile& file) {
    const std::string path = fullPathOf(file);
    calls.push_back("writeAccess " + path);
    const auto found = writeRefusals_.find(path);
    // No value means that writing is allowed.
    if (found == writeRefusals_.end()) return std::nullopt;
    return found->second;
}

host::LockProbe MemorySetupProbe::locks(const ProbedFile& file) {
    const std::string path = fullPathOf(file);
    calls.push_back("locks " + path);
    host::LockProbe probe;
    // A reading refusal hides a lock set on the same file: the probe then says why locks were not
    // asked and carries no refusal.
    if (const auto reason = readRefusals_.find(path); reason != readRefusals_.end()) {
        probe.notAskedBecause = reason->second;
        return probe;
    }
    if (const auto held = locks_.find(path); held != locks_.end()) probe.refusal = held->second;
    return probe;
}

}  // namespace korvade::testing
