// The one check for a number written as plain digits: no sign, no blanks,
// no base prefix, which std::stoi and std::stol would let through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vandrel::render {

// 1 to `most` ASCII digits and nothing else. The default of 9 keeps every
// such number within int32_t.
inline bool AllDigits(std::string_view text, size_t most = 9) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace vandrel::render
