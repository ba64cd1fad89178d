/*
 * Answers what() with one fixed text, without number or cause.
 */
#include "textio/run_error.h"

namespace korvade {

const char* RunError::what() const noexcept {
    return "korvade run error";
}

}  // namespace korvade
