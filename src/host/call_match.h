#pragma once

#include <cstdint>
#include <optional>

#include "host/dos_reply.h"

namespace korvade::host {

// The part of a row of a first-match failure table that says which failed calls the row
// holds for: a set of calls, of a layer's own enumeration of at most 32 calls, and the
// target they went to, or either target. The host's errno table and the channels'
// failure table each use it with their own calls.
template <typename Call>
struct CallMatch {
    std::uint32_t calls = 0;  // one bit for each call, by its value
    std::optional<Target> target;

    static constexpr std::uint32_t bitOf(Call call) {
        return std::uint32_t{1} << static_cast<unsigned>(call);
    }

    // The same calls, on one target only.
    constexpr CallMatch on(Target only) const { return CallMatch{calls, only}; }

    constexpr bool matches(Call call, Target callTarget) const {
        return (calls & bitOf(call)) != 0 && (!target || *target == callTarget);
    }
};

// The listed calls, on either target.
template <typename Call, typename... Calls>
constexpr CallMatch<Call> callsOf(Call first, Calls... others) {
    return CallMatch<Call>{(CallMatch<Call>::bitOf(first) | ... | CallMatch<Call>::bitOf(others)),
                           std::nullopt};
}

// Every call, on either target.
template <typename Call>
inline constexpr CallMatch<Call> anyCallOf{~std::uint32_t{0}, std::nullopt};

}  // namespace korvade::host
