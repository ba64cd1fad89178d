/*
 * Keeps a simulated set of DOS drives in maps keyed by full path, and answers the file calls from
 * them while logging those that reach the drive. A test first fills the maps and queues failures.
 * A call then logs itself, asks injected whether a queued failure takes its place, and otherwise
 * works on the node behind its path or handle. Failures leave their code and cause in shared
 * fields that lastFailure reads afterwards. Once recordWrites is on, opens for writing and creates
 * go to the planning methods instead, whose handles live in a map of their own and leave the files
 * untouched.
 */
#include "support/memory_file_services.h"

#include <algorithm>
#include <utility>

#include "host/dos_name_rules.h"

namespace korvade::testing {
namespace {

using host::DosReply;
using host::dos::criticalExtendedBase;
using host::dos::invalidHandle;

// Keys of the drive: `/` counts as `\`, and no closing backslash except at a root.
std::string normalized(std::string_view fullPath) {
    std::string path(fullPath);
    std::replace(path.begin(), path.end(), '/', '\\');
    while (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}

bool isRoot(std::string_view path) {
    return path.size() == 3 && path[1] == ':' && path[2] == '\\';
}

std::string parentOf(std::string_view path) {
    const std::size_t at = path.rfind('\\');
    if (at == std::string_view::npos) return {};
    if (at <= 2) return std::string(path.substr(0, 3));
    return std::string(path.substr(0, at));
}

std::string_view lastComponentOf(std::string_view path) {
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back.
    // The result is a view into the caller's string and must not outlive it.
    return path.substr(path.rfind('\\') + 1);
}

std::string rootOfDrive(std::uint8_t driveNumber) {
    // Numbers count from 1 here: 3 gives 'A' + 3 - 1, which is C.
    return std::string(1, static_cast<char>('A' + driveNumber - 1)) + ":\\";
}

}  // namespace

MemoryFileServices::MemoryFileServices(host::CaseKeptName caseKept) : caseKept_(caseKept) {
    directories_.insert("C:\\");
    // This key counts drives from 1, while currentDrive_ counts from 0, so its default of 2 and
    // this 3 both mean C. The empty text is the root.
    currentDirectories_[3] = "";
}

void MemoryFileServices::addDirectory(std::string fullPath) {
    std::string path = normalized(fullPath);
    // Every directory in the set has its parents there too, so the climb can stop at the first one
    // already known. Adding C:\A\B to a fresh drive inserts C:\A\B and C:\A, then ends at C:\.
    while (!path.empty() && !directories_.contains(path)) {
        directories_.insert(path);
        if (isRoot(path)) break;
        path = parentOf(path);
    }
}

void MemoryFileServices::addFile(std::string fullPath, std::string bytes, bool readOnly) {
    const std::string path = normalized(fullPath);
    addDirectory(parentOf(path));
    // The node is replaced as a whole: adding a path again also puts its read time back to zero,
    // so setReadTime has to come after this.
    files_[path] =
        Node{std::move(bytes), readOnly, std::nullopt, std::string(lastComponentOf(path)), false};
}

void MemoryFileServices::addFileUnderHostName(std::string fullPath, std::string hostName,
                                              std::string bytes) {
    const std::string path = normalized(fullPath);
    addDirectory(parentOf(path));
    files_[path] = Node{std::move(bytes), false, std::nullopt, std::move(hostName), false};
}

void MemoryFileServices::addFileWithLongHostName(std::string fullPath, std::string hostName,
                                                 std::string bytes) {
    const std::string path = normalized(fullPath);
    addDirectory(parentOf(path));
    // The closing true is shortNameOnly, which makes open demand an access that takes short names
    // and lets create put a new file under this key.
    files_[path] = Node{std::move(bytes), false, std::nullopt, std::move(hostName), true};
}

void MemoryFileServices::addDevice(std::string fullPath, std::uint16_t deviceInformation,
                                   std::string bytes) {
    const std::string path = normalized(fullPath);
    addDirectory(parentOf(path));
    files_[path] =
        Node{std::move(bytes), false, deviceInformation, std::string(lastComponentOf(path)), false};
}

void MemoryFileServices::setReadTime(std::string fullPath, std::chrono::milliseconds perRead) {
    // The file must have been added before, since at throws std::out_of_range for an unknown path.
    files_.at(normalized(fullPath)).readTime = perRead;
}

void MemoryFileServices::setCurrentDrive(std::uint8_t drive) {
    currentDrive_ = drive;
}

void MemoryFileServices::setCurrentDirectory(std::uint8_t driveNumber, std::string directory) {
    // The root alone is added. The current directory itself is stored as given and is not made to
    // exist, so a test that needs it on the drive adds it separately.
    addDirectory(rootOfDrive(driveNumber));
    currentDirectories_[driveNumber] = std::move(directory);
}

void MemoryFileServices::setExtendedErrorOffered(bool offered) {
    extendedOffered_ = offered;
}

void MemoryFileServices::inject(InjectedFailure failure) {
    // Stored in key form because injected compares it with normalized paths. An empty path has to
    // stay empty, as that is what matches every path.
    failure.path = failure.path.empty() ? std::string() : normalized(failure.path);
    failures_.push_back(std::move(failure));
}

bool MemoryFileServices::exists(std::string_view fullPath) const {
    const std::string path = normalized(fullPath);
    return files_.contains(path) || directories_.contains(path);
}

MemoryFileServices::Entry MemoryFileServices::entryAt(std::string_view fullPath) const {
    // The order of the tests decides the answer: a directory is found first, then a missing parent
    // is told apart from a missing file. The root of a drive that was not added gives noDirectory,
    // because its parent is itself.
    const std::string path = normalized(fullPath);
    if (directories_.contains(path)) return Entry::directory;
    if (!directories_.contains(parentOf(path))) return Entry::noDirectory;
    const auto found = files_.find(path);
    if (found == files_.end()) return Entry::none;
    if (found->second.deviceInformation) return Entry::device;
    return found->second.readOnly ? Entry::readOnlyFile : Entry::file;
}

std::optional<std::string> MemoryFileServices::hostNameOf(std::string_view fullPath) const {
    // Looks among files and devices alone, so a directory gives nothing; hostPathOf relies on that
    // to fall back to the stored name.
    const auto found = files_.find(normalized(fullPath));
    if (found == files_.end()) return std::nullopt;
    return found->second.hostName;
}

std::optional<std::string> MemoryFileServices::contents(std::string_view fullPath) const {
    const auto found = files_.find(normalized(fullPath));
    if (found == files_.end()) return std::nullopt;
    return found->second.bytes;
}

std::size_t MemoryFileServices::openHandleCount() const {
    // Handles given out by the dry run are not counted, as they are kept in plannedHandles_.
    return handles_.size();
}

int MemoryFileServices::countCalls(DosCall call) const {
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

void MemoryFileServices::reserveLog(std::size_t calls) {
    // reserve takes a total, not an addition, so the calls already logged are added in.
    calls_.reserve(calls_.size() + calls);
    log_.reserve(log_.size() + calls);
}

void MemoryFileServices::logCall(DosCall call, std::string line) {
    // The two vectors grow together, so entry n of one belongs to entry n of the other.
    calls_.push_back(call);
    log_.push_back(std::move(line));
}

DosReply MemoryFileServices::fail(std::uint16_t code) {
    // The double's own failures go through here, so that lastFailure agrees with the reply and
    // does not repeat the cause of an earlier injected failure.
    lastExtended_ = code;
    lastCause_.clear();
    return DosReply::failure(code);
}

std::optional<DosReply> MemoryFileServices::injected(DosCall call, std::string_view path,
                                                     std::optional<ShortWrite>* shortWrite) {
    // A returned reply replaces the call's result; nothing means that the call goes on. Since
    // callers ask before they look at the drive, a failure can be injected even for a file that
    // does not exist.
    const std::string key = normalized(path);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->call != call || (!it->path.empty() && it->path != key)) continue;
        // The first match in order of injection settles the call, even when it just uses up a
        // skip; later entries are not looked at. With skip 1 and times 1, the first call passes,
        // the second fails and removes the entry, and the third passes.
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        // A copy, because the erase below would destroy the entry that the rest still reads.
        const InjectedFailure failure = *it;
        // The last use removes the entry, a higher count goes down by one, and times 0 matches
        // neither branch and so stays for good.
        if (failure.times == 1) {
            failures_.erase(it);
        } else if (failure.times > 1) {
            --it->times;
        }
        // The write itself must still run, so the limit goes out through the pointer and no reply
        // is returned. Calls that pass no pointer fall through and get the ordinary reply. The
        // last extended code and cause stay as they were.
        if (failure.shortWriteBytes && shortWrite != nullptr) {
            *shortWrite = ShortWrite{*failure.shortWriteBytes, failure.cause};
            return std::nullopt;
        }
        lastCause_ = failure.cause;
        // An explicit code wins, then a critical error, then the plain DOS error. With a base of
        // 13h, critical code 2 reads as 15h. If none is there, the code of the earlier failure
        // stands.
        if (failure.extendedError) {
            lastExtended_ = *failure.extendedError;
        } else if (failure.reply.critical) {
            lastExtended_ = criticalExtendedBase + failure.reply.critical->code;
        } else if (failure.reply.error != 0) {
            lastExtended_ = failure.reply.error;
        }
        return failure.reply;
    }
    return std::nullopt;
}

std::optional<DosReply> MemoryFileServices::missingPath(const std::string& path) const {
    // This reply does not touch the last failure; callers hand its code to fail, which records it.
    if (!directories_.contains(parentOf(path))) return DosReply::failure(host::dos::pathNotFound);
    return std::nullopt;
}

std::string MemoryFileServices::handlePath(host::Handle handle) const {
    const auto found = handles_.find(handle);
    // An unknown handle gives an empty path, so a failure injected for every path still applies to
    // it, and comes before the answer for an invalid handle.
    return found == handles_.end() ? std::string() : found->second.path;
}

std::uint8_t MemoryFileServices::currentDrive() {
    logCall(DosCall::currentDrive, "currentDrive");
    return currentDrive_;
}

host::DirectoryReply MemoryFileServices::currentDirectory(std::uint8_t driveNumber) {
    logCall(DosCall::currentDirectory, "currentDirectory " + std::to_string(driveNumber));
    const std::string drive = std::string(1, static_cast<char>('A' + driveNumber - 1)) + ":";
    if (auto reply = injected(DosCall::currentDirectory, drive)) {
        // In this reply 0 stands for success, so an injected failure that carries no plain error
        // code, such as a critical one, is given as an invalid drive.
        return host::DirectoryReply{{}, reply->error != 0 ? reply->error : host::dos::invalidDrive};
    }
    const auto found = currentDirectories_.find(driveNumber);
    if (found == currentDirectories_.end()) {
        fail(host::dos::invalidDrive);
        return host::DirectoryReply{{}, host::dos::invalidDrive};
    }
    return host::DirectoryReply{found->second, 0};
}

DosReply MemoryFileServices::open(std::string_view fullPath, host::Access access) {
    // Decided before logging, so that a planned open does not appear as a call. Opens for reading
    // still go to the drive in this mode.
    if (recordWrites_ && access == host::Access::writeOnly) {
        return planOpenForWriting(normalized(fullPath));
    }
    logCall(DosCall::open,
            "open " + std::string(fullPath) + " " + std::to_string(static_cast<int>(access)));
    const std::string path = normalized(fullPath);
    if (auto reply = injected(DosCall::open, path)) return *reply;
    if (auto missing = missingPath(path)) return fail(missing->error);
    if (directories_.contains(path)) return fail(host::dos::accessDenied);
    const auto found = files_.find(path);
    if (found == files_.end()) return fail(host::dos::fileNotFound);
    if (found->second.shortNameOnly && !host::takesShortNames(access)) {
        return fail(host::dos::fileNotFound);
    }
    const bool writing = access == host::Access::writeOnly;
    if (writing && found->second.readOnly) return fail(host::dos::accessDenied);
    // Numbers come from one rising counter shared with the planned handles and are not reused, so
    // a closed handle stays invalid and the two handle maps cannot hold the same number.
    const host::Handle handle = nextHandle_++;
    // Opening for writing leaves the bytes alone and starts at position 0; cutting the old
    // contents takes a write of 0 bytes.
    handles_[handle] = OpenFile{path, 0, !writing, writing};
    const std::string searched = createdHostName(lastComponentOf(path));
    // A file that create made already has the searched name and gives no notice, and a device has
    // no file name to confuse.
    if (writing && !found->second.deviceInformation && found->second.hostName != searched) {
        notices_.push_back("korvade: warning: the door file written is " + path + " (host name " +
                           found->second.hostName + "), not " + searched);
    }
    return DosReply::success(handle);
}

DosReply MemoryFileServices::create(std::string_view fullPath, std::uint16_t attributes) {
    if (recordWrites_) return planCreate(normalized(fullPath));
    logCall(DosCall::create, "create " + std::string(fullPath) + " " + std::to_string(attributes));
    const std::string path = normalized(fullPath);
    if (auto reply = injected(DosCall::create, path)) return *reply;
    if (auto missing = missingPath(path)) return fail(missing->error);
    // Like the host, only a new file is made; a name that exists is left as it is. A long
    // host name is not the name: the new file goes beside it and answers in its place.
    const auto found = files_.find(path);
    // A file known by its short name alone does not block the create. Its node is replaced below,
    // so contents then gives the new, empty file.
    const bool taken = found != files_.end() && !found->second.shortNameOnly;
    if (directories_.contains(path) || taken) return fail(host::dos::fileExists);
    files_[path] = Node{{}, false, std::nullopt, createdHostName(lastComponentOf(path)), false};
    const host::Handle handle = nextHandle_++;
    // Unlike a handle from open, which either reads or writes, a created one does both.
    handles_[handle] = OpenFile{path, 0, true, true};
    return DosReply::success(handle);
}

DosReply MemoryFileServices::close(host::Handle handle) {
    // A planned handle exists in plannedHandles_ alone, so forgetting it there is the whole close,
    // and nothing is logged.
    if (plannedHandles_.erase(handle) == 1) return DosReply::success();
    logCall(DosCall::close, "close " + std::to_string(handle));
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return fail(invalidHandle);
    // Copied because erasing the entry destroys its path, which the injected failure is still
    // matched against.
    const std::string path = found->second.path;
    // A close that fails still gives the handle back, as on the host.
    handles_.erase(found);
    if (auto reply = injected(DosCall::close, path)) return *reply;
    return DosReply::success();
}

DosReply MemoryFileServices::read(host::Handle handle, std::span<char> into) {
    logCall(DosCall::read, "read " + std::to_string(handle) + " " + std::to_string(into.size()));
    if (auto reply = injected(DosCall::read, handlePath(handle))) return *reply;
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return fail(invalidHandle);
    OpenFile& file = found->second;
    if (!file.canRead) return fail(host::dos::accessDenied);
    const Node& node = files_[file.path];
    // A read that ends exactly at the deadline succeeds. With 300 ms elapsed, a deadline at 400
    // and reads of 200, the read fails, time moves to 400 and the position stays. From then on
    // reads that take time fail, while those that take none still work.
    if (readDeadline_ && elapsed_ + node.readTime > *readDeadline_) {
        elapsed_ = *readDeadline_;
        // Set here and not through fail, which would record a plain code and clear the cause.
        lastExtended_ = criticalExtendedBase + host::critical::notReady;
        lastCause_ = "the read went past the bound on reading (simulated time)";
        return DosReply::fault({host::critical::notReady, host::Target::characterDevice});
    }
    elapsed_ += node.readTime;
    const std::string& bytes = node.bytes;
    // Another handle may have cut the file below this position, and the unsigned subtraction would
    // then wrap, so that case gives 0, the end of the file. With 10 bytes and position 8, a buffer
    // of 5 gets 2 bytes, and the next read gets 0.
    const std::size_t count =
        file.position >= bytes.size() ? 0 : std::min(into.size(), bytes.size() - file.position);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(file.position), count, into.begin());
    file.position += count;
    return DosReply::success(static_cast<std::uint16_t>(count));
}

host::WriteReply MemoryFileServices::write(host::Handle handle, std::span<const char> from) {
    if (plannedHandles_.contains(handle)) {
        // The bytes are counted and dropped, and the write is reported as taken in full.
        recordedBytes_ += from.size();
        return DosReply::success(static_cast<std::uint16_t>(from.size()));
    }
    logCall(DosCall::write, "write " + std::to_string(handle) + " " + std::to_string(from.size()));
    std::optional<ShortWrite> shortWrite;
    // A short write returns no reply here but fills shortWrite, which limits the count below.
    if (auto reply = injected(DosCall::write, handlePath(handle), &shortWrite)) return *reply;
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return fail(invalidHandle);
    OpenFile& file = found->second;
    if (!file.canWrite) return fail(host::dos::accessDenied);
    Node& node = files_[file.path];
    // The count is answered in 16 bits, hence the cap of 0xFFFF. A write of 100 bytes with a short
    // write of 30 stores 30.
    const std::size_t count =
        std::min<std::size_t>(from.size(), shortWrite ? shortWrite->bytes : 0xFFFF);
    const auto replyOf = [&] {
        const DosReply written = DosReply::success(static_cast<std::uint16_t>(count));
        return shortWrite ? host::WriteReply(written, shortWrite->cause)
                          : host::WriteReply(written);
    };
    if (node.deviceInformation) {
        // A device has no position for writing: bytes go at the end, where later reads of the same
        // device find them.
        node.bytes.append(from.data(), count);
        return replyOf();
    }
    // The test is on what the caller passed and not on count, so a short write of 0 bytes does not
    // cut the file. With 100 bytes and position 40, 40 remain; min keeps a position past the end
    // from making the file longer.
    if (from.empty()) {
        node.bytes.resize(std::min(node.bytes.size(), file.position));
        return DosReply::success(0);
    }
    // Grows the file only when needed: 10 bytes, position 8 and a count of 5 give 13, while a file
    // of 20 keeps its tail. A gap before the position is filled with zero bytes.
    if (node.bytes.size() < file.position + count) node.bytes.resize(file.position + count);
    std::copy_n(from.begin(), count,
                node.bytes.begin() + static_cast<std::ptrdiff_t>(file.position));
    file.position += count;
    return replyOf();
}

DosReply MemoryFileServices::deviceInformation(host::Handle handle) {
    if (const auto planned = plannedHandles_.find(handle); planned != plannedHandles_.end()) {
        // The value was fixed by answerPlanned when the handle was given out.
        return DosReply::success(planned->second);
    }
    logCall(DosCall::deviceInformation, "deviceInformation " + std::to_string(handle));
    if (auto reply = injected(DosCall::deviceInformation, handlePath(handle))) return *reply;
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return fail(invalidHandle);
    const Node& node = files_[found->second.path];
    if (node.deviceInformation) return DosReply::success(*node.deviceInformation);
    // A disk file: bits 0 to 5 hold the drive, 0 for A.
    return DosReply::success(static_cast<std::uint16_t>((found->second.path[0] - 'A') & 0x3F));
}

DosReply MemoryFileServices::setDeviceInformation(host::Handle handle, std::uint16_t information) {
    if (plannedHandles_.contains(handle)) return DosReply::success();
    // The information is logged for tests to see but not stored, so deviceInformation answers as
    // before.
    logCall(DosCall::setDeviceInformation,
            "setDeviceInformation " + std::to_string(handle) + " " + std::to_string(information));
    if (auto reply = injected(DosCall::setDeviceInformation, handlePath(handle))) return *reply;
    if (!handles_.contains(handle)) return fail(invalidHandle);
    return DosReply::success();
}

// Asked after every failure, for the cause too, and not logged: the log holds the calls
// that reach the drive.
host::Failure MemoryFileServices::lastFailure() {
    // Without the extended code the cause is still given.
    if (!extendedOffered_) return host::Failure{std::nullopt, lastCause_};
    return host::Failure{lastExtended_, lastCause_};
}

void MemoryFileServices::setType(std::string fullPath, host::EntryType type) {
    // Read by the dry run alone; entryAt and the ordinary open do not see it. A type set on a path
    // without a file makes plan treat that path as existing.
    types_[normalized(fullPath)] = type;
}

void MemoryFileServices::refuseWriting(std::string fullPath, host::HostFailure answer) {
    // Keyed by the file's own path even when the directory is what refuses, since planCreate looks
    // up the path to be created.
    writeRefusals_[normalized(fullPath)] = std::move(answer);
}

void MemoryFileServices::holdLock(std::string fullPath, host::HostFailure answer) {
    locks_[normalized(fullPath)] = std::move(answer);
}

void MemoryFileServices::refuseReading(std::string fullPath, std::string reason) {
    readRefusals_[normalized(fullPath)] = std::move(reason);
}

void MemoryFileServices::nameOnHost(std::string directory, std::string hostName) {
    hostNames_[normalized(directory)] = std::move(hostName);
}

void MemoryFileServices::setAge(std::string fullPath, std::chrono::seconds age) {
    ages_[normalized(fullPath)] = age;
}

void MemoryFileServices::setHostRoot(char letter, std::string root) {
    // The letter is compared as it stands with the first character of a path, so it needs the same
    // case as the paths.
    hostRoots_[letter] = std::move(root);
}

// The drive's root followed by the components, as stored on the drive, and a file by its
// host name; for a missing file the last one as a create on the host names it.
std::string MemoryFileServices::hostPathOf(const std::string& path, bool missing) const {
    const auto root = hostRoots_.find(path.front());
    std::string hostPath = root != hostRoots_.end()
                               ? root->second
                               : "/" + std::string(1, host::lowerCaseAscii(path.front()));
    std::string rest = path.substr(3);
    // For a file directly in the root, npos + 1 gives 0, so the name is all of rest and the loop
    // below does not run.
    const std::size_t last = rest.find_last_of('\\') + 1;
    // A directory has no entry in files_, so its own last component keeps the stored spelling;
    // names from nameOnHost apply to the directories above it.
    const std::string name =
        missing ? createdHostName(rest.substr(last)) : hostNameOf(path).value_or(rest.substr(last));
    // Each directory by its host name.
    std::string hostRest;
    for (std::size_t at = 0; at < last;) {
        // Each turn looks up the full DOS path up to the next backslash. For DOORS\TRADEWAR.S\X
        // the keys are C:\DOORS and then C:\DOORS\TRADEWAR.S, and a directory without a host name
        // keeps its DOS name.
        const std::size_t end = rest.find('\\', at);
        const std::string directory = path.substr(0, 3) + rest.substr(0, end);
        const auto named = hostNames_.find(directory);
        hostRest += (named != hostNames_.end() ? named->second : rest.substr(at, end - at)) + "/";
        at = end + 1;
    }
    return hostPath + "/" + hostRest + name;
}

host::EntryType MemoryFileServices::typeOf(const std::string& path, Entry entry) const {
    // A type set by the test wins over what the drive holds.
    if (const auto special = types_.find(path); special != types_.end()) return special->second;
    switch (entry) {
        case Entry::directory:
            return host::EntryType::directory;
        case Entry::device:
            return host::EntryType::characterDevice;
        default:
            break;
    }
    return host::EntryType::regularFile;
}

// As the host's open plans: a missing directory is path not found; for writing, anything
// but a regular file that may be written or a character device is refused.
host::PlannedEntry MemoryFileServices::plan(std::string_view fullPath, host::Access access) {
    const bool forWriting = access == host::Access::writeOnly;
    const std::string path = normalized(fullPath);
    plannedCalls.push_back("plan " + path + (forWriting ? " 1" : " 0"));
    host::PlannedEntry planned;
    const Entry entry = entryAt(path);
    // hostPath stays empty here, and planOpenForWriting tells a missing directory from a refused
    // entry by that.
    if (entry == Entry::noDirectory) return planned;
    if (entry == Entry::none && !types_.contains(path)) {
        planned.kind = host::PlannedEntry::Kind::missing;
        planned.hostPath = hostPathOf(path, true);
        return planned;
    }
    planned.hostPath = hostPathOf(path, false);
    planned.type = typeOf(path, entry);
    if (const auto age = ages_.find(path); age != ages_.end()) planned.age = age->second;
    // A directory is refused for either access. A read-only file, or a kind other than regular
    // file and character device, is refused for writing alone and still counts as existing for
    // reading.
    const bool refused = planned.type == host::EntryType::directory ||
                         (forWriting && (entry == Entry::readOnlyFile ||
                                         (planned.type != host::EntryType::regularFile &&
                                          planned.type != host::EntryType::characterDevice)));
    planned.kind = refused ? host::PlannedEntry::Kind::failed : host::PlannedEntry::Kind::existing;
    return planned;
}

DosReply MemoryFileServices::refuse(const host::HostFailure& failure) {
    // The counterpart of fail for a prepared answer: its cause is kept instead of cleared, and a
    // missing extended code is recorded as 0.
    lastExtended_ = failure.lastFailure.extendedError.value_or(0);
    lastCause_ = failure.lastFailure.cause;
    return failure.reply;
}

DosReply MemoryFileServices::answerPlanned(const host::PlannedWrite& write,
                                           std::uint16_t information) {
    const host::Handle handle = nextHandle_++;
    // Being in this map is what keeps writes and the close off the drive. The handle is not in
    // handles_, so a read on it is answered as an invalid handle.
    plannedHandles_[handle] = information;
    if (listener_ != nullptr) listener_->answered(write);
    return DosReply::success(handle);
}

DosReply MemoryFileServices::planOpenForWriting(const std::string& path) {
    plannedCalls.push_back("look " + path + " 1");
    const host::PlannedEntry planned = plan(path, host::Access::writeOnly);
    // Removes the line that plan has just added, so that the judgement shows as a look. This
    // depends on plan logging exactly one line on each of its paths.
    plannedCalls.pop_back();
    switch (planned.kind) {
        case host::PlannedEntry::Kind::failed:
            if (planned.hostPath.empty()) {
                return refuse(host::HostFailure::ofCode(host::dos::pathNotFound, "no directory"));
            }
            return refuse(
                host::HostFailure::ofCode(host::dos::accessDenied, "refused for its kind"));
        case host::PlannedEntry::Kind::missing:
        case host::PlannedEntry::Kind::noName:
            return fail(host::dos::fileNotFound);
        case host::PlannedEntry::Kind::existing:
            break;
    }
    // The order is right to write, then the listener's writable, then locks. A refusal here
    // therefore reaches no listener, while a held lock is reported after writable and without
    // answered.
    plannedCalls.push_back("writeAccess " + path);
    if (const auto refused = writeRefusals_.find(path); refused != writeRefusals_.end()) {
        return refuse(refused->second);
    }
    host::PlannedWrite write;
    write.fullPath = path;
    write.hostPath = planned.hostPath;
    write.hostName = hostNameOf(path).value_or(std::string(lastComponentOf(path)));
    write.createdName = createdHostName(lastComponentOf(path));
    // A device is answered before locks are asked about, and with the general character device
    // value, not the one given to addDevice.
    if (planned.type == host::EntryType::characterDevice) {
        write.kind = host::PlannedWrite::Kind::device;
        if (listener_ != nullptr) listener_->writable(write);
        return answerPlanned(write, host::deviceinfo::characterDevice);
    }
    write.kind = host::PlannedWrite::Kind::rewrite;
    if (listener_ != nullptr) listener_->writable(write);
    plannedCalls.push_back("locks " + path);
    // A file that cannot be opened for reading cannot be asked about locks, so the reason travels
    // with the write and the open still succeeds, even when a lock is set for the path.
    if (const auto reason = readRefusals_.find(path); reason != readRefusals_.end()) {
        write.locksNotAsked = reason->second;
    } else if (const auto held = locks_.find(path); held != locks_.end()) {
        return refuse(held->second);
    }
    // C:\DOORS gives 'C' - 'A' = 2, the same value that deviceInformation works out for a real
    // handle.
    return answerPlanned(write, static_cast<std::uint16_t>((path[0] - 'A') & 0x3F));
}

DosReply MemoryFileServices::planCreate(const std::string& path) {
    // Nothing is added to files_ on this way, so a later open for reading still finds no file
    // under the path.
    if (auto missing = missingPath(path)) return fail(missing->error);
    plannedCalls.push_back("writeAccess " + path);
    if (const auto refused = writeRefusals_.find(path); refused != writeRefusals_.end()) {
        return refuse(refused->second);
    }
    host::PlannedWrite write;
    write.kind = host::PlannedWrite::Kind::create;
    write.fullPath = path;
    write.hostPath = hostPathOf(path, true);
    write.createdName = createdHostName(lastComponentOf(path));
    if (listener_ != nullptr) listener_->writable(write);
    return answerPlanned(write, static_cast<std::uint16_t>((path[0] - 'A') & 0x3F));
}

void MemoryFileServices::resetDisks() {
    logCall(DosCall::resetDisks, "resetDisks");
}

void MemoryFileServices::boundReading(std::chrono::milliseconds within,
                                      std::string_view /*reading*/) {
    logCall(DosCall::boundReading, "boundReading " + std::to_string(within.count()));
    // Counted from the simulated time already spent: with 300 ms elapsed, a bound of 500 ends at
    // 800. A later call replaces the deadline.
    readDeadline_ = elapsed_ + within;
}

std::span<const std::string> MemoryFileServices::notices() {
    // The span looks into the vector itself, so a later open that adds a notice can leave it
    // dangling.
    return notices_;
}

}  // namespace korvade::testing
