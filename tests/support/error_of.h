#pragma once

#include "textio/run_error.h"

namespace korvade::testing {

// The number a call raises, 0 when it raises nothing.
template <typename Call>
int errorOf(Call&& call) {
    try {
        call();
    } catch (const RunError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace korvade::testing
