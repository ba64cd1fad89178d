#pragma once

#include <string_view>

#include "textio/run_error.h"

namespace korvade {

// The message table: the text of an error number, "Unprintable error" for one
// without a text of its own.
std::string_view messageText(ErrorNumber number);

}  // namespace korvade
