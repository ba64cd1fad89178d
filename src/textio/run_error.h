#pragma once

#include <cstdint>
#include <exception>

namespace korvade {

// The number of a failure, 1 to 255. The error trap holds their texts.
using ErrorNumber = std::uint8_t;

// The numbers the channels, the field reader and the text operations raise.
namespace error {
inline constexpr ErrorNumber illegalFunctionCall = 5;
inline constexpr ErrorNumber outOfMemory = 7;
inline constexpr ErrorNumber outOfStringSpace = 14;
inline constexpr ErrorNumber deviceTimeout = 24;
inline constexpr ErrorNumber deviceFault = 25;
inline constexpr ErrorNumber outOfPaper = 27;
inline constexpr ErrorNumber badFileNameOrNumber = 52;
inline constexpr ErrorNumber fileNotFound = 53;
inline constexpr ErrorNumber badFileMode = 54;
inline constexpr ErrorNumber fileAlreadyOpen = 55;
inline constexpr ErrorNumber deviceIoError = 57;
inline constexpr ErrorNumber diskFull = 61;
inline constexpr ErrorNumber inputPastEndOfFile = 62;
inline constexpr ErrorNumber badFileName = 64;
inline constexpr ErrorNumber tooManyFiles = 67;
inline constexpr ErrorNumber deviceUnavailable = 68;
inline constexpr ErrorNumber permissionDenied = 70;
inline constexpr ErrorNumber diskNotReady = 71;
inline constexpr ErrorNumber diskMediaError = 72;
inline constexpr ErrorNumber pathFileAccessError = 75;
inline constexpr ErrorNumber pathNotFound = 76;
}  // namespace error

// The one failure of the program: raised where it is met, caught only by the error trap.
class RunError : public std::exception {
  public:
    explicit RunError(ErrorNumber number) noexcept : number_(number) {}
    ErrorNumber number() const noexcept { return number_; }
    const char* what() const noexcept override;

  private:
    ErrorNumber number_;
};

}  // namespace korvade
