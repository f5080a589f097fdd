// Entering keys through the plug-in's tracks, as a person does in the editor.
#include <algorithm>

#include "keyframes/crop_at_frame.h"
#include "render/base/errors.h"
#include "render/keys/keys.h"

namespace vandrel::render {

namespace {

using standin::StandinHost;

std::string Describe(const KeyRequest& key) { return "key " + key.text; }

// The frame tracks as a user sets them: thousands first, then the rest. A
// frame beyond the "k frame" range is typed as far as the tracks reach, and
// the plug-in keeps it before the clip's end.
void EnterFrame(StandinHost& host, int32_t frame) {
  frame = std::min(frame, host.maximum(TrackKFrame) * 1000 + 999);
  host.SetTrack(TrackKFrame, frame / 1000);
  host.SetTrack(TrackFrame, frame % 1000);
}

// All whole-pixel tracks go to 0 first, so the pair clamp (the edited side
// gives way to the other side of its axis) sees only this key's values and
// never the margins the keyframe had before. Then top, bottom, left, right:
// where a pair is too large, bottom and right give way.
void EnterMargins(StandinHost& host, const KeyRequest& key, int32_t kar_mode) {
  if (kar_mode != 0) host.SetTrack(TrackKarMode, 0);
  for (Side side : kSides) host.SetTrack(WholeTrackOf(side), 0);
  for (Side side : kSides) {
    host.SetTrack(WholeTrackOf(side), key.margins[side] / 100);
    host.SetTrack(FracTrackOf(side), key.margins[side] % 100);
  }
  if (kar_mode != 0) host.SetTrack(TrackKarMode, kar_mode);
}

void ReportDifferences(StandinHost& host, const KeyRequest& key, bool frame_matters,
                       std::vector<std::string>& report) {
  KeyframeEntry stored = host.block().entries[host.track(TrackSwitch)];
  if (frame_matters && stored.frame != key.frame)
    report.push_back(Describe(key) + ": asked frame " + std::to_string(key.frame) +
                     ", stored frame " + std::to_string(stored.frame));
  for (Side side : kSides) {
    if (MarginOf(stored, side) != key.margins[side])
      report.push_back(Describe(key) + ": asked " + SideName(side) + " " +
                       FormatMargin(key.margins[side]) + ", stored " + SideName(side) + " " +
                       FormatMargin(MarginOf(stored, side)));
  }
}

}  // namespace

std::vector<std::string> EnterKeys(StandinHost& host, std::vector<KeyRequest> keys, int32_t kar_mode) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const KeyRequest& a, const KeyRequest& b) { return a.frame < b.frame; });
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i].frame == keys[i - 1].frame)
      throw UsageError("two keys at frame " + std::to_string(keys[i].frame) + ": " + keys[i - 1].text +
                       " and " + keys[i].text);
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
    ReportDifferences(host, keys[0], false, report);
    return report;
  }

  host.SetTrack(TrackSwitch, 2);
  EnterFrame(host, keys[n - 1].frame);
  EnterMargins(host, keys[n - 1], kar_mode);
  std::vector<std::string> last_report;
  ReportDifferences(host, keys[n - 1], true, last_report);

  host.SetTrack(TrackSwitch, 1);
  EnterFrame(host, keys[0].frame);
  EnterMargins(host, keys[0], kar_mode);
  ReportDifferences(host, keys[0], true, report);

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

}  // namespace vandrel::render
