#include "render/cli/arguments.h"

#include "render/base/errors.h"
#include "render/formats/y4m.h"

namespace vandrel::render {

int32_t ParseCount(const std::string& option, const std::string& text, int32_t most) {
  const bool digits = !text.empty() && text.size() <= 9 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stol(text) < 1 || std::stol(text) > most)
    throw UsageError(option + " " + Quoted(text) + ": expected a whole number from 1 to " + std::to_string(most));
  return static_cast<int32_t>(std::stol(text));
}

FrameSize ParseSize(const std::string& text) {
  const size_t x = text.find('x');
  const std::string usage = "--size " + Quoted(text) + ": expected WIDTHxHEIGHT such as 1280x720, each 1 to " +
                            std::to_string(kMaxExtent);
  if (x == std::string::npos) throw UsageError(usage);
  try {
    return {ParseCount("--size", text.substr(0, x), kMaxExtent),
            ParseCount("--size", text.substr(x + 1), kMaxExtent)};
  } catch (const UsageError&) {
    throw UsageError(usage);
  }
}

}  // namespace vandrel::render
