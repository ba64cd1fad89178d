#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace korvade {

// The number of a failure, 1 to 255.
using ErrorNumber = std::uint8_t;

// An error number and the text that the fatal report prints for it. Only the list of
// definitions below makes them, so that none stands outside error::all.
class ErrorDefinition {
  public:
    constexpr ErrorNumber number() const { return number_; }
    constexpr std::string_view text() const { return text_; }

  private:
    friend struct ErrorDefinitions;
    constexpr ErrorDefinition(ErrorNumber number, std::string_view text)
        : number_(number), text_(text) {}

    ErrorNumber number_;
    std::string_view text_;
};

// The numbers that the channels, the field reader and the text operations raise, each
// with its text. A definition is one line of this list, which gives both its name in
// error:: and its element of error::all, so that no number is named without its text.
#define KORVADE_ERROR_DEFINITIONS(DEFINE)                      \
    DEFINE(illegalFunctionCall, 5, "Illegal function call")    \
    DEFINE(outOfMemory, 7, "Out of memory")                    \
    DEFINE(outOfStringSpace, 14, "Out of string space")        \
    DEFINE(deviceTimeout, 24, "Device timeout")                \
    DEFINE(deviceFault, 25, "Device fault")                    \
    DEFINE(outOfPaper, 27, "Out of paper")                     \
    DEFINE(badFileNameOrNumber, 52, "Bad file name or number") \
    DEFINE(fileNotFound, 53, "File not found")                 \
    DEFINE(badFileMode, 54, "Bad file mode")                   \
    DEFINE(fileAlreadyOpen, 55, "File already open")           \
    DEFINE(deviceIoError, 57, "Device I/O error")              \
    DEFINE(diskFull, 61, "Disk full")                          \
    DEFINE(inputPastEndOfFile, 62, "Input past end of file")   \
    DEFINE(badFileName, 64, "Bad file name")                   \
    DEFINE(tooManyFiles, 67, "Too many files")                 \
    DEFINE(deviceUnavailable, 68, "Device unavailable")        \
    DEFINE(permissionDenied, 70, "Permission denied")          \
    DEFINE(diskNotReady, 71, "Disk not ready")                 \
    DEFINE(diskMediaError, 72, "Disk-media error")             \
    DEFINE(pathFileAccessError, 75, "Path/File access error")  \
    DEFINE(pathNotFound, 76, "Path not found")

// The one maker of definitions.
struct ErrorDefinitions {
#define KORVADE_ERROR_ELEMENT(name, number, text) ErrorDefinition{number, text},
    static constexpr std::array all{KORVADE_ERROR_DEFINITIONS(KORVADE_ERROR_ELEMENT)};
#undef KORVADE_ERROR_ELEMENT
};

namespace error {
#define KORVADE_ERROR_NAME(name, number, text) inline constexpr ErrorNumber name = number;
KORVADE_ERROR_DEFINITIONS(KORVADE_ERROR_NAME)
#undef KORVADE_ERROR_NAME

// Every definition, for the message table; a number without a text of its own is
// "Unprintable error".
inline constexpr const auto& all = ErrorDefinitions::all;
}  // namespace error

#undef KORVADE_ERROR_DEFINITIONS

namespace detail {
constexpr bool eachNumberOnce(std::span<const ErrorDefinition> definitions) {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        for (std::size_t j = i + 1; j < definitions.size(); ++j) {
            if (definitions[i].number() == definitions[j].number()) return false;
        }
    }
    return true;
}
}  // namespace detail
static_assert(detail::eachNumberOnce(error::all), "two error definitions share a number");

// The one failure of the program: raised where it is met and handled by the error trap
// alone. On the way the channels catch it only to give up the handle or the record they
// hold, or to close the other channels of a close, and then raise it again unchanged.
//
// The cause says in host terms what went wrong, for the sysop's log: it is made where
// the failure is met, from what was known there (the host call, its reason, the host
// path, the drive variable), and travels with the number to the trap, as DOS carries
// its extended error information beside the error code. Empty when nothing more is
// known than the number.
class RunError : public std::exception {
  public:
    // Two constructors, not a default argument: a raise without a cause then makes no
    // text to move, and the paths that raise cost a good run nothing.
    explicit RunError(ErrorNumber number) noexcept : number_(number) {}
    RunError(ErrorNumber number, std::string cause) noexcept
        : number_(number), cause_(std::move(cause)) {}
    ErrorNumber number() const noexcept { return number_; }
    const std::string& cause() const& noexcept { return cause_; }
    std::string cause() && noexcept { return std::move(cause_); }
    const char* what() const noexcept override;

  private:
    ErrorNumber number_;
    std::string cause_;
};

}  // namespace korvade
