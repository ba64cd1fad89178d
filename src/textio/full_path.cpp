#include "textio/full_path.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "host/dos_name_rules.h"
#include "host/joined_text.h"
#include "textio/run_error.h"

namespace korvade {
namespace {

using host::isPathSeparator;
using host::upperCaseAscii;

// "X:\" is the root; a component after it starts here.
constexpr std::size_t rootEnd = 3;

[[noreturn]] void refuse(std::string cause) {
    throw RunError(error::badFileName, std::move(cause));
}

bool hasDrive(std::string_view name) {
    return name.size() >= 2 && name[1] == ':';
}

// Where the component that ends at end starts: after the separator before it. Found by a
// test of each byte, since find_last_of would search the two separators for each one.
std::size_t componentStartBefore(std::string_view path, std::size_t end) {
    const auto before =
        std::find_if(std::make_reverse_iterator(path.begin() + end), path.rend(), isPathSeparator);
    return static_cast<std::size_t>(path.rend() - before);
}

bool isRelative(std::string_view name) {
    const std::string_view rest = name.substr(hasDrive(name) ? 2 : 0);
    return rest.empty() || !isPathSeparator(rest.front());
}

// Builds the path one byte at a time, keeping what the rules need to know about the
// component being typed.
class PathBuilder {
  public:
    explicit PathBuilder(char drive) {
        path_.reserve(maxFullPathBytes);
        path_.push_back(drive);
        path_.push_back(':');
    }

    void putDirectory(std::string_view directory) {
        append('\\');
        // The directory comes from the file system as it stands: only its length counts.
        if (path_.size() + directory.size() > maxFullPathBytes) refuseLength(directory);
        path_.append(directory);
        if (!isPathSeparator(path_.back())) append('\\');
        startComponent();
    }

    void put(char byte) {
        if (host::isForbiddenInName(byte)) refuseByte(byte);
        if (isPathSeparator(byte)) {
            // A component . or .. is gone with its separator.
            if (!endComponent()) append(byte);
            startComponent();
        } else if (byte == '.') {
            putDot();
        } else {
            putOrdinary(upperCaseAscii(byte));
        }
    }

    FullPath finish() {
        endComponent();
        const std::size_t lastStart = componentStartBefore(path_, path_.size());
        const bool pattern =
            std::any_of(path_.begin() + static_cast<std::ptrdiff_t>(lastStart), path_.end(),
                        [](char byte) { return byte == '*' || byte == '?'; });
        return FullPath{std::move(path_), pattern, cut_};
    }

  private:
    void append(char byte) {
        if (path_.size() >= maxFullPathBytes) refuseLength({&byte, 1});
        path_.push_back(byte);
    }

    void startComponent() {
        componentStart_ = path_.size();
        baseCount_ = 0;
        extensionCount_ = 0;
        hasDot_ = false;
        dotInserted_ = false;
        cut_ = false;
        leadingDots_ = 0;
    }

    void putDot() {
        if (leadingDots_ == 2) refuseLeadingDot('.');
        if (leadingDots_ == 1 || (baseCount_ == 0 && !hasDot_)) {
            ++leadingDots_;
        } else if (hasDot_) {
            // Also after a dot the 8.3 rule put in.
            refuseSecondDot();
        } else {
            hasDot_ = true;
        }
        append('.');
    }

    void putOrdinary(char byte) {
        // Only . and .. may start with a dot.
        if (leadingDots_ > 0) refuseLeadingDot(byte);
        if (!hasDot_) {
            if (baseCount_ < host::baseBytesMax) {
                append(byte);
                ++baseCount_;
                return;
            }
            // A ninth byte starts the extension, as DOS does with a long name.
            append('.');
            hasDot_ = true;
            dotInserted_ = true;
            cut_ = true;
        }
        if (extensionCount_ < host::extensionBytesMax) {
            append(byte);
            ++extensionCount_;
        } else {
            cut_ = true;
        }
    }

    // Resolves a component . or .. and says whether it was one.
    bool endComponent() {
        if (leadingDots_ == 0) return false;
        path_.resize(componentStart_);
        if (leadingDots_ == 2) {
            if (componentStart_ <= rootEnd) refuseAboveRoot();
            path_.resize(componentStartBefore(path_, componentStart_ - 1));
        }
        startComponent();
        return true;
    }

    // --- The causes of a refused name, each naming the component and the rule ---------

    // The component as far as it was typed.
    std::string_view component() const { return std::string_view(path_).substr(componentStart_); }

    [[noreturn, gnu::cold]] void refuseByte(char byte) const {
        const std::string_view shown(&byte, 1);
        constexpr std::string_view rule =
            "\", a byte that no DOS name may hold (a control, or one of \" + , : ; < = > [ ] |)";
        refuse(host::joined({"the component \"", component(), shown, "\" holds \"", shown, rule}));
    }

    [[noreturn, gnu::cold]] void refuseLength(std::string_view more) const {
        refuse(host::joined({"the full path ", path_, more, " is longer than the ",
                             std::to_string(maxFullPathBytes), " bytes of a DOS path"}));
    }

    [[noreturn, gnu::cold]] void refuseLeadingDot(char byte) const {
        refuse(host::joined({"the component \"", component(), std::string_view(&byte, 1),
                             "\" starts with a dot, which only . and .. may"}));
    }

    [[noreturn, gnu::cold]] void refuseSecondDot() const {
        const std::string_view secondDot = "\" has a second dot";
        if (!dotInserted_) refuse(host::joined({"the component \"", component(), ".", secondDot}));
        const std::size_t inserted = path_.find('.', componentStart_);
        constexpr std::string_view rule =
            ": a name holds at most eight bytes before its dot, so DOS put one before the "
            "ninth, \"";
        refuse(host::joined({"the component \"", component(), ".", secondDot, rule,
                             std::string_view(path_).substr(inserted + 1, 1), "\""}));
    }

    [[noreturn, gnu::cold]] void refuseAboveRoot() const {
        refuse(
            host::joined({"a .. climbs above the root of ", std::string_view(path_).substr(0, 2)}));
    }

    std::string path_;
    std::size_t componentStart_ = 0;
    std::size_t baseCount_ = 0;
    std::size_t extensionCount_ = 0;
    bool hasDot_ = false;
    bool dotInserted_ = false;  // the dot came from the 8.3 rule, before a ninth byte
    bool cut_ = false;          // the 8.3 rule changed the component as typed
    int leadingDots_ = 0;
};

}  // namespace

FullPath applyPathRules(std::string_view name, char currentDrive,
                        std::optional<std::string_view> currentDirectory) {
    PathBuilder builder(hasDrive(name) ? upperCaseAscii(name[0]) : currentDrive);
    if (isRelative(name)) {
        if (!currentDirectory) {
            const char drive = hasDrive(name) ? upperCaseAscii(name[0]) : currentDrive;
            throw RunError(error::deviceUnavailable,
                           host::joined({"drive ", std::string_view(&drive, 1),
                                         ": has no current directory"}));
        }
        builder.putDirectory(*currentDirectory);
    }
    // A zero byte ends the name.
    const std::string_view rest = name.substr(hasDrive(name) ? 2 : 0);
    for (const char byte : rest.substr(0, rest.find('\0'))) builder.put(byte);
    return builder.finish();
}

FullPath expandAskingFileSystem(std::string_view name, host::FileServices& files) {
    const char drive =
        hasDrive(name) ? upperCaseAscii(name[0]) : static_cast<char>('A' + files.currentDrive());
    if (!isRelative(name)) return applyPathRules(name, drive, std::nullopt);
    const host::DirectoryReply reply =
        files.currentDirectory(static_cast<std::uint8_t>(drive - 'A' + 1));
    // The rules would refuse the relative name at once; the file system knows why.
    if (reply.error != 0) throw RunError(error::deviceUnavailable, files.lastFailure().cause);
    return applyPathRules(name, drive, reply.directory);
}

}  // namespace korvade
