#pragma once

#include <array>
#include <cstddef>

#include "textio/text.h"

namespace korvade {

// The one channel of the run: the settings file, the caller file and the door file take
// it one after the other.
inline constexpr int fileChannel = 1;

// The six lines of the settings file, as read.
struct Settings {
    Text bbsName;
    Text sysopFirstName;
    Text sysopLastName;
    Text callerDir;
    Text doorDir;
    Text node;
};

// The caller file's lines, entry k being line k; an entry the file did not supply is
// the empty text.
class CallerEntries {
  public:
    static constexpr std::size_t room = 40;

    // k from 1 to room.
    const Text& entry(std::size_t k) const { return entries_.at(k - 1); }
    void setEntry(std::size_t k, Text&& text) { entries_.at(k - 1) = std::move(text); }
    void setEntry(std::size_t k, const Text& text) { entries_.at(k - 1) = text; }

  private:
    std::array<Text, room> entries_{};
};

}  // namespace korvade
