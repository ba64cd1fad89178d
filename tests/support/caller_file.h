#pragma once

// WILDCAT caller files for the tests, built one way: so many lines, each the filler's
// until set, and the entries the conversion reads set by name.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/dos_text.h"

namespace korvade::testing {

class CallerFile {
  public:
    // Line k (counted from 1) holds filler(k) until it is set; without a filler, nothing.
    explicit CallerFile(std::size_t lineCount = 40,
                        const std::function<std::string(int)>& filler = {}) {
        for (std::size_t k = 1; k <= lineCount; ++k) {
            lines_.push_back(filler ? filler(static_cast<int>(k)) : std::string());
        }
    }

    // The entries of the door file, and the node's.
    CallerFile& name(std::string text) { return set(1, std::move(text)); }
    CallerFile& city(std::string text) { return set(3, std::move(text)); }
    CallerFile& homePhone(std::string text) { return set(4, std::move(text)); }
    CallerFile& businessPhone(std::string text) { return set(5, std::move(text)); }
    CallerFile& graphics(std::string text) { return set(6, std::move(text)); }  // COLOR...
    CallerFile& dataBits(std::string text) { return set(27, std::move(text)); }
    CallerFile& connection(std::string text) { return set(28, std::move(text)); }  // LOCAL...
    CallerFile& port(std::string text) { return set(29, std::move(text)); }
    CallerFile& speed(std::string text) { return set(31, std::move(text)); }
    CallerFile& node(std::string text) { return set(35, std::move(text)); }
    // Any line, counted from 1.
    CallerFile& set(std::size_t line, std::string text) {
        lines_.at(line - 1) = std::move(text);
        return *this;
    }

    const std::vector<std::string>& lines() const { return lines_; }
    // As the board writes it: each line ended by CR LF.
    std::string bytes() const { return crlfLines(lines_); }

  private:
    std::vector<std::string> lines_;
};

}  // namespace korvade::testing
