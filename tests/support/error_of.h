#pragma once

#include <string>

#include "textio/run_error.h"

namespace korvade::testing {

// The error number that running the action raises, 0 when it raises nothing.
template <typename Action>
int errorOf(Action&& action) {
    try {
        action();
    } catch (const RunError& e) {
        return e.number();
    }
    return 0;
}

// What running the action raises: the number and the cause; number 0 when it raises
// nothing.
struct Raised {
    int number = 0;
    std::string cause;
};
template <typename Action>
Raised raisedBy(Action&& action) {
    try {
        action();
    } catch (const RunError& e) {
        return Raised{e.number(), e.cause()};
    }
    return Raised{};
}

}  // namespace korvade::testing
