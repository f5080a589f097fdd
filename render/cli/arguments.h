// Numbers given on the command line.
#pragma once

#include <cstdint>
#include <string>

namespace vandrel::render {

// A whole number from 1 to `most`, for `option`. Throws UsageError.
int32_t ParseCount(const std::string& option, const std::string& text, int32_t most);

struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
};
// --size WIDTHxHEIGHT, each 1 to kMaxExtent. Throws UsageError.
FrameSize ParseSize(const std::string& text);

}  // namespace vandrel::render
