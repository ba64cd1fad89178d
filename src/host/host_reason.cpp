#include "host/host_reason.h"

#include <cstring>

namespace korvade::host {

std::string hostReason(int errorNumber) {
    // strerrordesc_np gives the English text whatever LC_MESSAGES says; strerror would
    // follow the locale.
    if (const char* text = ::strerrordesc_np(errorNumber); text != nullptr) return text;
    return "error " + std::to_string(errorNumber);
}

}  // namespace korvade::host
