#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string_view>

namespace korvade {

// The number of a failure, 1 to 255.
using ErrorNumber = std::uint8_t;

// An error number and the text that the fatal report prints for it. A raise and a
// comparison take the number, so a definition stands wherever a number is asked.
struct ErrorDefinition {
    ErrorNumber number = 0;
    std::string_view text;

    // Implicit on purpose: a definition is its number.
    constexpr operator ErrorNumber() const noexcept { return number; }
};

// The numbers the channels, the field reader and the text operations raise, each with
// its text.
namespace error {
inline constexpr ErrorDefinition illegalFunctionCall{5, "Illegal function call"};
inline constexpr ErrorDefinition outOfMemory{7, "Out of memory"};
inline constexpr ErrorDefinition outOfStringSpace{14, "Out of string space"};
inline constexpr ErrorDefinition deviceTimeout{24, "Device timeout"};
inline constexpr ErrorDefinition deviceFault{25, "Device fault"};
inline constexpr ErrorDefinition outOfPaper{27, "Out of paper"};
inline constexpr ErrorDefinition badFileNameOrNumber{52, "Bad file name or number"};
inline constexpr ErrorDefinition fileNotFound{53, "File not found"};
inline constexpr ErrorDefinition badFileMode{54, "Bad file mode"};
inline constexpr ErrorDefinition fileAlreadyOpen{55, "File already open"};
inline constexpr ErrorDefinition deviceIoError{57, "Device I/O error"};
inline constexpr ErrorDefinition diskFull{61, "Disk full"};
inline constexpr ErrorDefinition inputPastEndOfFile{62, "Input past end of file"};
inline constexpr ErrorDefinition badFileName{64, "Bad file name"};
inline constexpr ErrorDefinition tooManyFiles{67, "Too many files"};
inline constexpr ErrorDefinition deviceUnavailable{68, "Device unavailable"};
inline constexpr ErrorDefinition permissionDenied{70, "Permission denied"};
inline constexpr ErrorDefinition diskNotReady{71, "Disk not ready"};
inline constexpr ErrorDefinition diskMediaError{72, "Disk-media error"};
inline constexpr ErrorDefinition pathFileAccessError{75, "Path/File access error"};
inline constexpr ErrorDefinition pathNotFound{76, "Path not found"};

// Every definition above, for the message table; a number without a text of its own is
// "Unprintable error".
inline constexpr std::array all{
    illegalFunctionCall, outOfMemory,     outOfStringSpace,    deviceTimeout,
    deviceFault,         outOfPaper,      badFileNameOrNumber, fileNotFound,
    badFileMode,         fileAlreadyOpen, deviceIoError,       diskFull,
    inputPastEndOfFile,  badFileName,     tooManyFiles,        deviceUnavailable,
    permissionDenied,    diskNotReady,    diskMediaError,      pathFileAccessError,
    pathNotFound,
};
}  // namespace error

namespace detail {
constexpr bool eachNumberOnce(std::span<const ErrorDefinition> definitions) {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        for (std::size_t j = i + 1; j < definitions.size(); ++j) {
            if (definitions[i].number == definitions[j].number) return false;
        }
    }
    return true;
}
}  // namespace detail
static_assert(detail::eachNumberOnce(error::all), "two error definitions share a number");

// The one failure of the program: raised where it is met and handled by the error trap
// alone. On the way the channels catch it only to give up the handle or the record they
// hold, or to close the other channels of a close, and then raise it again unchanged.
class RunError : public std::exception {
  public:
    explicit RunError(ErrorNumber number) noexcept : number_(number) {}
    ErrorNumber number() const noexcept { return number_; }
    const char* what() const noexcept override;

  private:
    ErrorNumber number_;
};

}  // namespace korvade
