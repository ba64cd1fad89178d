/*
 * Looks handles up by linear search; an unknown one yields null, false or zero, and updating it
 * does nothing. The signal hold hangs on cutHandles_: its first entry begins the hold unless a
 * create already did, and removing its last ends it.
 */
#include "posix/open_handles.h"

#include <algorithm>

#include "host/joined_text.h"

namespace korvade::host {

std::string OpenHandles::pastHandlesCause(int fd) {
    return joined({"descriptor ", std::to_string(fd), " is past the 65,535 handles of DOS"});
}

const OpenHandles::OpenFile* OpenHandles::find(Handle handle) const {
    const auto found = std::ranges::find(files_, handle, &OpenFile::handle);
    return found == files_.end() ? nullptr : &*found;
}

bool OpenHandles::isRegularFile(Handle handle) const {
    const OpenFile* file = find(handle);
    return file != nullptr && file->regularFile;
}

bool OpenHandles::emptyAsCreated(Handle handle) const {
    const OpenFile* file = find(handle);
    return file != nullptr && file->emptyAsCreated;
}

void OpenHandles::written(Handle handle) {
    const auto found = std::ranges::find(files_, handle, &OpenFile::handle);
    if (found != files_.end()) found->emptyAsCreated = false;
}

std::uint64_t OpenHandles::bytesRead(Handle handle) const {
    const OpenFile* file = find(handle);
    return file == nullptr ? 0 : file->bytesRead;
}

void OpenHandles::read(Handle handle, std::uint64_t bytes) {
    const auto found = std::ranges::find(files_, handle, &OpenFile::handle);
    if (found != files_.end()) found->bytesRead += bytes;
}

void OpenHandles::closed(Handle handle) {
    const auto found = std::ranges::find(files_, handle, &OpenFile::handle);
    if (found != files_.end()) files_.erase(found);
    const auto cut = std::find(cutHandles_.begin(), cutHandles_.end(), handle);
    // A handle never cut stops here, so its close cannot end a hold that a create began while
    // cutHandles_ is still empty.
    if (cut == cutHandles_.end()) return;
    cutHandles_.erase(cut);
    if (cutHandles_.empty()) letGoSignals(signalHold_);
}

void OpenHandles::beginCut(Handle handle) {
    // Listed once however often it is cut, since closed removes a single entry.
    if (std::find(cutHandles_.begin(), cutHandles_.end(), handle) != cutHandles_.end()) return;
    if (cutHandles_.empty()) signalHold_ = holdSignals();
    cutHandles_.push_back(handle);
}

OpenHandles::CreateHold::CreateHold(OpenHandles& handles)
    : handles_(handles), began_(handles.cutHandles_.empty()) {
    if (began_) handles_.signalHold_ = holdSignals();
}

OpenHandles::CreateHold::~CreateHold() {
    // A hold begun by an earlier cut is left alone, as that handle still needs it.
    if (began_ && !kept_) letGoSignals(handles_.signalHold_);
}

void OpenHandles::CreateHold::keptBy(Handle handle) {
    // Listed even when an earlier cut began the hold: with 5 cut and 6 created, closing 5 leaves 6
    // listed and the signals held.
    handles_.cutHandles_.push_back(handle);
    kept_ = true;
}

}  // namespace korvade::host
