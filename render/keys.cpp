/*
 * Turns --key and --kar text into keyframes and enters them into a plug-in's keyframe block by
 * setting tracks on a StandinHost, then reads the block back to report what was stored
 * differently. Margins are hundredths of a pixel throughout: ParseMargin makes them, EnterMargins
 * splits them into whole and fraction tracks, and FormatMargin prints them. TrackSwitch selects
 * the keyframe that the other tracks edit, so EnterFrame, EnterMargins and ReportDifferences act
 * on whichever keyframe was selected last. CheckBlock rejects margins that leave no picture, and
 * CropAt interpolates pixel margins between keyframes.
 */
#include "render/keys.h"

#include <algorithm>
#include <sstream>

#include "keyframes/aspect_modes.h"
#include "render/errors.h"

namespace vandrel::render {

namespace {

using standin::StandinHost;

// kSideNames and key.margins are indexed by Side value, so they stay right only while SideTop to
// SideRight are 0 to 3 in this order, which is also the order of the margins in --key.
constexpr Side kSides[4] = {SideTop, SideBottom, SideLeft, SideRight};
const char* const kSideNames[4] = {"top", "bottom", "left", "right"};

// These limits match the 9 and 6 digits that AllDigits allows, and are checked only by the
// static_asserts in ParseKey.
constexpr int32_t kMaxKeyFrame = 999999999;
constexpr int32_t kMaxWholeMargin = 999999;

// Rejects empty text, more than `most` characters and any sign, so the std::stoi calls that follow
// never see a negative or an overflowing number.
bool AllDigits(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "12", "12.5" or "12.25" as hundredths; -1 when malformed.
int32_t ParseMargin(const std::string& text) {
  // Without a point, substr(0, npos) keeps the whole text. For "20.5": whole "20" gives 2000,
  // fraction "5" is padded to "50", giving 2050. "12." and ".5" return -1 because the fraction or
  // the whole part is empty.
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  if (!AllDigits(whole, 6)) return -1;
  int32_t hundredths = std::stoi(whole) * 100;
  if (point != std::string::npos) {
    std::string fraction = text.substr(point + 1);
    if (!AllDigits(fraction, 2)) return -1;
    if (fraction.size() == 1) fraction += '0';
    hundredths += std::stoi(fraction);
  }
  return hundredths;
}

std::string Describe(const KeyRequest& key) { return "key " + key.text; }

// The frame tracks as a user sets them: thousands first, then the rest. A
// frame beyond the "k frame" range is typed as far as the tracks reach, and
// the plug-in keeps it before the clip's end.
void EnterFrame(StandinHost& host, int32_t frame) {
  // With a maximum of 5 on TrackKFrame, the highest frame that can be typed is 5999, so 7250
  // becomes 5999; 1234 goes in as 1 and 234.
  frame = std::min(frame, host.maximum(TrackKFrame) * 1000 + 999);
  host.SetTrack(TrackKFrame, frame / 1000);
  host.SetTrack(TrackFrame, frame % 1000);
}

// All whole-pixel tracks go to 0 first, so the pair clamp (the edited side
// gives way to the other side of its axis) sees only this key's values and
// never the margins the keyframe had before. Then top, bottom, left, right:
// where a pair is too large, bottom and right give way.
void EnterMargins(StandinHost& host, const KeyRequest& key, int32_t kar_mode) {
  // With kar_mode 0 the keep-aspect track is left as it was; otherwise it is 0 while the margins
  // are typed and set to kar_mode after them.
  if (kar_mode != 0) host.SetTrack(TrackKarMode, 0);
  for (Side side : kSides) host.SetTrack(WholeTrackOf(side), 0);
  for (Side side : kSides) {
    // A margin of 2050 hundredths goes in as 20 on the whole track and 50 on the fraction track.
    host.SetTrack(WholeTrackOf(side), key.margins[side] / 100);
    host.SetTrack(FracTrackOf(side), key.margins[side] % 100);
  }
  if (kar_mode != 0) host.SetTrack(TrackKarMode, kar_mode);
}

void ReportDifferences(StandinHost& host, const KeyRequest& key, bool frame_matters,
                       std::vector<std::string>& report) {
  // The TrackSwitch value is used directly as the index of the selected keyframe in entries.
  KeyframeEntry stored = host.block().entries[host.track(TrackSwitch)];
  if (frame_matters && stored.frame != key.frame)
    report.push_back(Describe(key) + ": asked frame " + std::to_string(key.frame) +
                     ", stored frame " + std::to_string(stored.frame));
  for (Side side : kSides) {
    if (MarginOf(stored, side) != key.margins[side])
      report.push_back(Describe(key) + ": asked " + kSideNames[side] + " " +
                       FormatMargin(key.margins[side]) + ", stored " + kSideNames[side] + " " +
                       FormatMargin(MarginOf(stored, side)));
  }
}

// Walks entries 0 through count+1, one past each end of the keyframes, and fails on any frame that
// is not strictly greater than the one before, so duplicate frames fail too.
bool BlockIsUsable(const KeyframeBlock& block) {
  if (block.count < kMinKeyframes || block.count > kMaxKeyframes) return false;
  for (int32_t i = 1; i <= block.count + 1; ++i)
    if (block.entries[i].frame <= block.entries[i - 1].frame) return false;
  return true;
}

}  // namespace

std::string FormatMargin(int32_t hundredths) {
  const char* sign = hundredths < 0 ? "-" : "";
  // Widened before negating so that INT32_MIN has a magnitude; the sign is kept apart so that -5
  // prints as "-0.05", where magnitude / 100 alone would give 0.
  const int64_t magnitude = hundredths < 0 ? -int64_t{hundredths} : hundredths;
  char text[32];
  std::snprintf(text, sizeof(text), "%s%lld.%02lld", sign, static_cast<long long>(magnitude / 100),
                static_cast<long long>(magnitude % 100));
  return text;
}

KeyRequest ParseKey(const std::string& text) {
  const std::string usage = "--key '" + text + "': expected FRAME:TOP,BOTTOM,LEFT,RIGHT such as 0:10,10,20.5,0";
  KeyRequest key;
  key.text = text;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) throw UsageError(usage);
  const std::string frame = text.substr(0, colon);
  if (!AllDigits(frame, 9)) throw UsageError(usage + " (the frame must be a whole number from 0)");
  key.frame = std::stoi(frame);
  std::vector<std::string> parts;
  std::stringstream margins(text.substr(colon + 1));
  for (std::string part; std::getline(margins, part, ',');) parts.push_back(part);
  // getline makes no empty last field after a trailing comma, so "0:1,2,3,4," would split into
  // four parts; the back() test rejects it. An empty field in the middle fails in ParseMargin.
  if (parts.size() != 4 || text.back() == ',') throw UsageError(usage + " (four margins)");
  for (int32_t side = 0; side < 4; ++side) {
    key.margins[side] = ParseMargin(parts[side]);
    if (key.margins[side] < 0)
      throw UsageError(usage + " (margin '" + parts[side] +
                       "': pixels from 0, with up to two decimals)");
  }
  static_assert(kMaxWholeMargin * 100 + 99 < INT32_MAX, "margins fit the block");
  static_assert(kMaxKeyFrame < INT32_MAX, "frames fit the block");
  return key;
}

int32_t ParseKarMode(const std::string& text) {
  // Accepts one character from '0' up to and including '0' + kAspectModeCount.
  if (text.size() != 1 || text[0] < '0' || text[0] > '0' + kAspectModeCount)
    throw UsageError("--kar '" + text + "': expected a keep-aspect mode from 0 to " +
                     std::to_string(kAspectModeCount));
  return text[0] - '0';
}

std::vector<std::string> EnterKeys(StandinHost& host, std::vector<KeyRequest> keys, int32_t kar_mode) {
  // The keys are a copy, sorted by frame, so duplicate frames sit next to each other and the check
  // below finds them.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const KeyRequest& a, const KeyRequest& b) { return a.frame < b.frame; });
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i].frame == keys[i - 1].frame)
      throw UsageError("two keys at frame " + std::to_string(keys[i].frame) + ": " + keys[i - 1].text +
                       " and " + keys[i].text);
  // The block must hold exactly the two keyframes that the plug-in seeds.
  if (!BlockIsUsable(host.block()) || host.block().count != 2)
    throw RenderError("the plug-in did not seed its keyframe block; the keys cannot be entered");

  std::vector<std::string> report;
  const size_t n = keys.size();
  if (n == 1) {
    // Frames outside the keyframes are not cropped, so one crop for the
    // whole clip needs both seeded keyframes, at frame 0 and at the end.
    for (int32_t keyframe : {1, 2}) {
      host.SetTrack(TrackSwitch, keyframe);
      EnterMargins(host, keys[0], kar_mode);
    }
    // TrackSwitch is still 2 here, so only the second seeded keyframe is compared.
    ReportDifferences(host, keys[0], false, report);
    return report;
  }

  // The last key goes into keyframe 2 before the first goes into keyframe 1. Its report is kept
  // apart and appended at the end, so the report lists keys in frame order.
  host.SetTrack(TrackSwitch, 2);
  EnterFrame(host, keys[n - 1].frame);
  EnterMargins(host, keys[n - 1], kar_mode);
  std::vector<std::string> last_report;
  ReportDifferences(host, keys[n - 1], true, last_report);

  host.SetTrack(TrackSwitch, 1);
  EnterFrame(host, keys[0].frame);
  EnterMargins(host, keys[0], kar_mode);
  ReportDifferences(host, keys[0], true, report);

  // The keys added here are in ascending frame order. The add counts only if count grows by
  // exactly one; otherwise the key is reported with the frame of the keyframe that was selected
  // before the add, and the loop goes on with the next key.
  for (size_t i = 1; i + 1 < n; ++i) {
    const int32_t count = host.block().count;
    const int32_t after = host.block().entries[host.track(TrackSwitch)].frame;
    host.SetTrack(TrackDelAdd, 1);
    if (host.block().count != count + 1) {
      report.push_back(Describe(keys[i]) + ": not stored, no free frame after frame " +
                       std::to_string(after));
      continue;
    }
    EnterFrame(host, keys[i].frame);
    EnterMargins(host, keys[i], kar_mode);
    ReportDifferences(host, keys[i], true, report);
  }
  report.insert(report.end(), last_report.begin(), last_report.end());
  return report;
}

void CheckBlock(const KeyframeBlock& block, int32_t width, int32_t height, const std::string& origin) {
  if (!BlockIsUsable(block))
    throw RenderError(origin + ": not a usable keyframe block (it needs 2 to 10 keyframes in frame order)");
  for (int32_t k = 1; k <= block.count; ++k) {
    KeyframeEntry entry = block.entries[k];
    const std::string where = origin + ": keyframe at frame " + std::to_string(entry.frame);
    for (Side side : kSides)
      if (MarginOf(entry, side) < 0)
        throw RenderError(where + " has a negative " + kSideNames[side] + " margin");
    // Sums are taken in 64 bits so that two large margins cannot overflow. For a 1080-line
    // picture, top 54000 plus bottom 54000 reaches 108000 and throws.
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

Crop CropAt(const KeyframeBlock& block, int32_t frame) {
  Crop crop = {{0.0, 0.0, 0.0, 0.0}};
  if (!BlockIsUsable(block)) return crop;
  // Frames before the first keyframe or after the last get zero margins; an unusable block does
  // too.
  if (frame < block.entries[1].frame || frame > block.entries[block.count].frame) return crop;
  // The search stops at the first keyframe at or after `frame`, and it always stops, because frame
  // is at most the last keyframe's frame.
  int32_t k = 2;
  while (frame > block.entries[k].frame) ++k;
  KeyframeEntry prev = block.entries[k - 1];
  KeyframeEntry next = block.entries[k];
  const double d_next = static_cast<double>(next.frame) - frame;
  const double d_prev = static_cast<double>(frame) - prev.frame;
  // The weights are linear and their sum, next.frame - prev.frame, is positive because frames
  // strictly increase. For a top of 1000 at frame 0 and 3000 at frame 100, frame 25 gives (10·75 +
  // 30·25) / 100 = 15 pixels.
  for (Side side : kSides)
    crop.margins[side] =
        (MarginOf(prev, side) * 0.01 * d_next + MarginOf(next, side) * 0.01 * d_prev) / (d_next + d_prev);
  return crop;
}

}  // namespace vandrel::render
