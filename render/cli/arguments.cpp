/*
 * Parses numeric command-line values and checks their ranges, turning malformed text into a
 * UsageError that names the option.
 */
#include "render/cli/arguments.h"

#include "render/base/digits.h"
#include "render/base/errors.h"
#include "render/formats/y4m.h"

namespace vandrel::render {

int32_t ParseCount(const std::string& option, const std::string& text, int32_t most) {
  // AllDigits is checked first, so std::stol sees only digits; a digit string too long for a long
  // makes std::stol throw std::out_of_range.
  if (!AllDigits(text) || std::stol(text) < 1 || std::stol(text) > most)
    throw UsageError(option + " " + Quoted(text) + ": expected a whole number from 1 to " + std::to_string(most));
  return static_cast<int32_t>(std::stol(text));
}

FrameSize ParseSize(const std::string& text) {
  const size_t x = text.find('x');
  const std::string usage = "--size " + Quoted(text) + ": expected WIDTHxHEIGHT such as 1280x720, each 1 to " +
                            std::to_string(kMaxExtent);
  if (x == std::string::npos) throw UsageError(usage);
  // The width is the text before the first 'x'; "12x34x5" fails because its height text "34x5" is
  // not all digits. Either half failing is reported with the one WIDTHxHEIGHT message.
  try {
    return {ParseCount("--size", text.substr(0, x), kMaxExtent),
            ParseCount("--size", text.substr(x + 1), kMaxExtent)};
  } catch (const UsageError&) {
    throw UsageError(usage);
  }
}

}  // namespace vandrel::render
