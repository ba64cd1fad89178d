#pragma once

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

}  // namespace korvade::testing
