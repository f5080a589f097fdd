/*
 * Turns command-line text into key requests, and checks and describes keyframe blocks. ParseKey
 * splits a key at its first colon into a frame and then either four comma-separated margins or a
 * WxH+X+Y rectangle, all read by ParseMargin as hundredths of a pixel. A rectangle key has no
 * margins until ResolveKey subtracts the rectangle from the source's size. CheckBlock throws on a
 * block whose margins are negative or leave nothing on an axis. CoverageNotes and AspectNote only
 * return text: the uncropped frame ranges, and the first frame whose crop aspect strays more than
 * 1% from the output's. FormatMargin and SideName give every message the same spelling of a margin
 * and a side.
 */
#include "render/keys/keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "keyframes/keep_ratio_modes.h"
#include "keyframes/crop_at_frame.h"
#include "render/base/digits.h"
#include "render/base/errors.h"

namespace vandrel::render {

namespace {

// These match the nine-digit frame and six-digit whole margin that AllDigits is given below; they
// feed only the static_asserts in ParseKey, which show that parsed values fit int32_t.
constexpr int32_t kMaxKeyFrame = 999999999;
constexpr int32_t kMaxWholeMargin = 999999;

// "12", "12.5" or "12.25" as hundredths; -1 when malformed.
int32_t ParseMargin(const std::string& text) {
  // Without a point, substr(0, npos) takes the whole text, so "12" is read as 1200.
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  if (!AllDigits(whole, 6)) return -1;
  int32_t hundredths = std::stoi(whole) * 100;
  if (point != std::string::npos) {
    std::string fraction = text.substr(point + 1);
    if (!AllDigits(fraction, 2)) return -1;
    // One decimal is tenths, so it is padded: "12.5" gives 1200 + 50 = 1250, and "12.25" gives
    // 1225.
    if (fraction.size() == 1) fraction += '0';
    hundredths += std::stoi(fraction);
  }
  return hundredths;
}

}  // namespace

const char* SideName(Side side) {
  static const char* const kNames[4] = {"top", "bottom", "left", "right"};
  return kNames[side];
}

std::string FormatMargin(int32_t hundredths) {
  const char* sign = hundredths < 0 ? "-" : "";
  // Negation happens in int64_t, so even INT32_MIN has a magnitude. For example, -1250 becomes
  // "-12.50" and 5 becomes "0.05".
  const int64_t magnitude = hundredths < 0 ? -int64_t{hundredths} : hundredths;
  char text[32];
  std::snprintf(text, sizeof(text), "%s%lld.%02lld", sign, static_cast<long long>(magnitude / 100),
                static_cast<long long>(magnitude % 100));
  return text;
}

namespace {

// "WxH+X+Y" as ImageMagick writes a geometry, each number in pixels with up
// to two decimals, into `key`; false when malformed. Offsets are not
// negative: the rectangle lies in the picture.
bool ParseRectangle(const std::string& text, KeyRequest& key) {
  // For "640x360+20.5+10", x is 3, plus is 7 and second is 12, which gives a width of 64000, a
  // height of 36000, a left of 2050 and a top of 1000 hundredths.
  const size_t x = text.find('x');
  const size_t plus = text.find('+');
  const size_t second = plus == std::string::npos ? plus : text.find('+', plus + 1);
  // The check x > plus rejects forms with the size after an offset, such as "+1+2x3".
  if (x == std::string::npos || plus == std::string::npos || second == std::string::npos || x > plus) return false;
  key.width = ParseMargin(text.substr(0, x));
  key.height = ParseMargin(text.substr(x + 1, plus - x - 1));
  key.left = ParseMargin(text.substr(plus + 1, second - plus - 1));
  key.top = ParseMargin(text.substr(second + 1));
  key.rectangle = true;
  // A malformed field comes back as -1 from ParseMargin and fails these sign checks. The caller
  // throws on false, so the partly filled key is never used.
  return key.width > 0 && key.height > 0 && key.left >= 0 && key.top >= 0;
}

}  // namespace

KeyRequest ParseKey(const std::string& text) {
  const std::string usage = "--key " + Quoted(text) +
                            ": expected FRAME:TOP,BOTTOM,LEFT,RIGHT such as 0:10,10,20.5,0, or "
                            "FRAME:WIDTHxHEIGHT+LEFT+TOP such as 0:640x360+20.5+10";
  KeyRequest key;
  key.text = text;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) throw UsageError(usage);
  const std::string frame = text.substr(0, colon);
  if (!AllDigits(frame, 9)) throw UsageError(usage + " (the frame must be a whole number from 0)");
  key.frame = std::stoi(frame);
  // Any 'x' or '+' after the colon selects the rectangle form. Margins contain neither character.
  if (text.find_first_of("x+", colon) != std::string::npos) {
    if (!ParseRectangle(text.substr(colon + 1), key))
      throw UsageError(usage + " (a rectangle: width and height above 0, then its left and top, in pixels "
                               "with up to two decimals)");
    return key;
  }
  std::vector<std::string> parts;
  std::stringstream margins(text.substr(colon + 1));
  for (std::string part; std::getline(margins, part, ',');) parts.push_back(part);
  // getline drops a trailing empty field, so "0:1,2,3,4," would still give four parts. Checking
  // the last character rejects it.
  if (parts.size() != 4 || text.back() == ',') throw UsageError(usage + " (four margins)");
  for (int32_t side = 0; side < 4; ++side) {
    key.margins[side] = ParseMargin(parts[side]);
    if (key.margins[side] < 0)
      throw UsageError(usage + " (margin " + Quoted(parts[side]) +
                       ": pixels from 0, with up to two decimals)");
  }
  static_assert(kMaxWholeMargin * 100 + 99 < INT32_MAX, "margins fit the block");
  static_assert(kMaxKeyFrame < INT32_MAX, "frames fit the block");
  return key;
}

int32_t ParseKarMode(const std::string& text) {
  // Accepts one digit from '0' through '0' + kAspectModeCount, inclusive at both ends. The value
  // is the digit itself.
  if (text.size() != 1 || text[0] < '0' || text[0] > '0' + kAspectModeCount)
    throw UsageError("--kar " + Quoted(text) + ": expected a keep-aspect mode from 0 to " +
                     std::to_string(kAspectModeCount));
  return text[0] - '0';
}

void ResolveKey(KeyRequest& key, int32_t width, int32_t height) {
  // A margins key is left unchanged.
  if (!key.rectangle) return;
  // Each part is below 10^8 hundredths, so the sums stay far from overflow.
  const int64_t right = int64_t{width} * 100 - key.left - key.width;
  const int64_t bottom = int64_t{height} * 100 - key.top - key.height;
  if (right < 0 || bottom < 0)
    throw RenderError("key " + key.text + ": the rectangle reaches past the " + std::to_string(width) + "x" +
                      std::to_string(height) + " picture");
  // Margins are written only after both remainders are known not to be negative.
  key.margins[SideTop] = key.top;
  key.margins[SideBottom] = static_cast<int32_t>(bottom);
  key.margins[SideLeft] = key.left;
  key.margins[SideRight] = static_cast<int32_t>(right);
}

void CheckBlock(const KeyframeBlock& block, int32_t width, int32_t height, const std::string& origin) {
  if (!BlockIsUsable(block))
    throw RenderError(origin + ": not a usable keyframe block (it needs 2 to 10 keyframes in frame order)");
  // Keyframes are indexed from 1 through count.
  for (int32_t k = 1; k <= block.count; ++k) {
    KeyframeEntry entry = block.entries[k];
    const std::string where = origin + ": keyframe at frame " + std::to_string(entry.frame);
    for (Side side : kSides)
      if (MarginOf(entry, side) < 0)
        throw RenderError(where + " has a negative " + SideName(side) + " margin");
    // The sums are taken in int64_t, so two large margins cannot overflow. A pair equal to the
    // picture's extent in hundredths leaves zero and is rejected, because the test is >=.
    const int64_t vertical = int64_t{entry.top} + entry.bottom;
    const int64_t horizontal = int64_t{entry.left} + entry.right;
    if (vertical >= int64_t{height} * 100)
      throw RenderError(where + ": top and bottom margins (" + FormatMargin(entry.top) + " + " +
                        FormatMargin(entry.bottom) + ") leave nothing of the " +
                        std::to_string(height) + "-line picture");
    if (horizontal >= int64_t{width} * 100)
      throw RenderError(where + ": left and right margins (" + FormatMargin(entry.left) + " + " +
                        FormatMargin(entry.right) + ") leave nothing of the " +
                        std::to_string(width) + "-pixel-wide picture");
  }
}

std::string AspectNote(const KeyframeBlock& block, int32_t first, int32_t last, int32_t source_width,
                       int32_t source_height, int32_t width, int32_t height) {
  const double output = static_cast<double>(width) / height;
  // Scans first..last inclusive and returns at the first mismatch. When first > last, nothing is
  // scanned and the result is empty.
  for (int32_t frame = first; frame <= last; ++frame) {
    const CropMargins crop = InterpolateCrop(block, frame);
    const double crop_width = source_width - crop.left - crop.right;
    const double crop_height = source_height - crop.top - crop.bottom;
    // A frame whose crop leaves no area has no aspect to compare, so it is passed over.
    if (crop_width <= 0 || crop_height <= 0) continue;
    const double aspect = crop_width / crop_height;
    // The tolerance is relative. A 16:9 output (1.778) accepts a crop of 1.790, because 1.790 /
    // 1.778 - 1 is about 0.007.
    if (std::fabs(aspect / output - 1) <= 0.01) continue;
    // The crop's size to the hundredth of a pixel, as keys are given.
    const auto pixels = [](double extent) {
      // Trailing zeros go, then a bare point: "1259.50" becomes "1259.5" and "710.00" becomes
      // "710". The loop stops at the point, so "700.00" keeps its zeros and becomes "700".
      std::string text = FormatMargin(static_cast<int32_t>(std::lround(extent * 100)));
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
      return text;
    };
    // snprintf cuts a longer note to fit the buffer.
    char text[200];
    std::snprintf(text, sizeof(text),
                  "frame %d: the crop's aspect is %.3f (%sx%s), the output's %.3f (%dx%d); the picture is "
                  "stretched to fit",
                  frame, aspect, pixels(crop_width).c_str(), pixels(crop_height).c_str(), output, width, height);
    return text;
  }
  return "";
}

std::vector<std::string> CoverageNotes(const KeyframeBlock& block, int32_t frame_count,
                                       const std::string& origin) {
  std::vector<std::string> notes;
  // An unusable block or an empty clip yields no notes.
  if (!BlockIsUsable(block) || frame_count < 1) return notes;
  const int32_t first_key = block.entries[1].frame;
  const int32_t last_key = block.entries[block.count].frame;
  const int32_t last_frame = frame_count - 1;
  // "frames 101–119" (an en dash), or "frame 119" alone.
  const auto frames = [](int32_t from, int32_t to) {
    return from == to ? "frame " + std::to_string(from) + " "
                      : "frames " + std::to_string(from) + "\u2013" + std::to_string(to) + " ";
  };
  if (first_key > 0) {
    // With the first key at 120 in a 100-frame clip, to = min(119, 99) = 99, which gives "frames
    // 0–99 come before the first key (120)".
    const int32_t to = std::min(first_key - 1, last_frame);
    notes.push_back(frames(0, to) + (to == 0 ? "comes" : "come") + " before the first key (" +
                    std::to_string(first_key) + ") and " + (to == 0 ? "is" : "are") + " not cropped");
  }
  if (last_key < last_frame) {
    // With the last key at 100 in a 120-frame clip, from = 101 and last_frame = 119, which gives
    // "frames 101–119 follow the last key (100)".
    const int32_t from = std::max(last_key + 1, 0);
    notes.push_back(frames(from, last_frame) + (from == last_frame ? "follows" : "follow") + " the last key (" +
                    std::to_string(last_key) + ") and " + (from == last_frame ? "is" : "are") + " not cropped");
  }
  // An empty origin skips the past-the-clip notes.
  if (!origin.empty())
    for (int32_t k = 1; k <= block.count; ++k)
      if (block.entries[k].frame > last_frame)
        notes.push_back(origin + ": keyframe at frame " + std::to_string(block.entries[k].frame) +
                        " lies past the clip's last frame (" + std::to_string(last_frame) + ")");
  return notes;
}

}  // namespace vandrel::render
