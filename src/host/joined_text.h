#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace korvade::host {

// The pieces of a text, joined in order. Causes and warnings are made of many pieces;
// one function joins them all, so that the paths that make them stay small beside the
// code of a good run.
std::string joined(std::initializer_list<std::string_view> pieces);

}  // namespace korvade::host
