#include "keyframes/keep_ratio.h"

#include <cstdint>

#include "common/plugin_state.h"
#include "keyframes/keep_ratio_modes.h"
#include "keyframes/crop_at_frame.h"

namespace vandrel {

namespace {

Side Opposite(int32_t side) { return static_cast<Side>(side ^ 1); }

bool IsVertical(int32_t side) { return side == SideTop || side == SideBottom; }

// Source pixels, as the user set them: whole pixels + 0.01 x hundredths.
double MarginFromTracks(const int32_t* values, int32_t side) {
  const Side s = static_cast<Side>(side);
  return values[WholeTrackOf(s)] + 0.01 * values[FracTrackOf(s)];
}

// The keyframe that " SWITCH" selects, or null when there is none that an
// edit could be stored in: the track value comes from the host and the block
// may have been restored from a damaged project.
KeyframeEntry* SelectedKeyframe(int32_t number) {
  if (!BlockIsUsable(keyframe_block)) return nullptr;
  if (number < 1 || number > keyframe_block.count) return nullptr;
  return &keyframe_block.entries[number];
}

// A real margin as its two tracks will hold it.
struct TrackPair {
  int32_t whole;
  int32_t hundredths;
};

// Splits v (which already includes the + 0.005) by truncation toward zero.
// False when the keyframe could not hold the result: its margin is a signed
// 32-bit count of hundredths, so anything beyond about +-21474836.47 pixels
// is refused rather than converted, which would be undefined. Results that fit
// are kept exactly as computed, without clamping.
bool SplitForWriteBack(double v, TrackPair& pair) {
  // Both bounds are exact doubles; the test is false for NaN as well.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  const int32_t whole = static_cast<int32_t>(v);
  // v - whole is exact and lies in (-1, 1), so the product stays within
  // (-100, 100) and converts safely.
  const int32_t hundredths = static_cast<int32_t>((v - whole) * 100.0);
  const int64_t margin = int64_t{whole} * 100 + hundredths;
  if (margin < INT32_MIN || margin > INT32_MAX) return false;
  pair = {whole, hundredths};
  return true;
}

// Integer track, hundredths track, then the keyframe margin read back from
// the two tracks, in that order.
void WriteBack(int32_t* values, KeyframeEntry& entry, int32_t side, TrackPair pair) {
  const Side s = static_cast<Side>(side);
  values[WholeTrackOf(s)] = pair.whole;
  values[FracTrackOf(s)] = pair.hundredths;
  // Fits in 32 bits: SplitForWriteBack checked this sum.
  MarginOf(entry, s) =
      static_cast<int32_t>(int64_t{values[WholeTrackOf(s)]} * 100 + values[FracTrackOf(s)]);
}

// What both operations start from, read once: the source extents, the
// selected keyframe and the four margins from the tracks.
struct AspectInputs {
  int32_t width;
  int32_t height;
  int32_t* values;
  KeyframeEntry* entry;
  double m[4];
};

// False when there is nothing to do: no such mode, no source size yet, or no
// keyframe the result could be stored in.
bool ReadInputs(FilterTable* record, int32_t mode, AspectInputs& in) {
  if (!AspectModeIsOn(mode)) return false;
  // Each extent is tested on its own: their 32-bit product can wrap to 0.
  in.width = source_size.width;
  in.height = source_size.height;
  if (in.width == 0 || in.height == 0) return false;
  in.values = record->track_values;
  in.entry = SelectedKeyframe(in.values[TrackSwitch]);
  if (in.entry == nullptr) return false;
  for (int32_t side = SideTop; side <= SideRight; ++side) in.m[side] = MarginFromTracks(in.values, side);
  return true;
}

}  // namespace

void KeepAspectOnEdit(FilterTable* record, int32_t edited_track, int32_t mode) {
  if (edited_track < TrackTop || edited_track > TrackRightFrac) return;
  AspectInputs in;
  if (!ReadInputs(record, mode, in)) return;
  const double* m = in.m;

  const int32_t edited = (edited_track - TrackTop) / 2;
  const bool vertical_edit = IsVertical(edited);
  const AspectMode& sides = kAspectModes[mode - 1];
  const int32_t moved = vertical_edit ? sides.horizontal : sides.vertical;
  // Extents of the edited axis and of the moved one, in source pixels.
  const double edited_extent = vertical_edit ? in.height : in.width;
  const double moved_extent = vertical_edit ? in.width : in.height;

  const double total = (m[edited] + m[Opposite(edited)]) * moved_extent / edited_extent;
  const double v = total - m[Opposite(moved)] + 0.005;
  if (v >= 0.0) {
    TrackPair pair;
    if (!SplitForWriteBack(v, pair)) return;
    WriteBack(in.values, *in.entry, moved, pair);
    return;
  }

  // The side opposite the moved one already exceeds what the moved axis may
  // hold: that axis keeps only its opposite side, and the edited axis grows
  // on the mode's side to match it.
  const int32_t refit = vertical_edit ? sides.vertical : sides.horizontal;
  const double w = m[Opposite(moved)] * edited_extent / moved_extent - m[Opposite(refit)] + 0.005;
  TrackPair pair;
  if (!SplitForWriteBack(w, pair)) return;
  WriteBack(in.values, *in.entry, refit, pair);
  WriteBack(in.values, *in.entry, moved, TrackPair{0, 0});
}

void FitAspectOnModeChange(int32_t mode, FilterTable* record) {
  AspectInputs in;
  if (!ReadInputs(record, mode, in)) return;
  const double* m = in.m;

  const double vertical_sum = m[SideTop] + m[SideBottom];
  const double horizontal_sum = m[SideLeft] + m[SideRight];
  // The axis whose margins are the smaller fraction of its extent moves, so
  // its side only grows; on a tie the horizontal axis moves.
  int32_t moved;
  double total;
  if (vertical_sum * in.width < horizontal_sum * in.height) {
    moved = kAspectModes[mode - 1].vertical;
    total = horizontal_sum * in.height / in.width;
  } else {
    moved = kAspectModes[mode - 1].horizontal;
    total = vertical_sum * in.width / in.height;
  }
  TrackPair pair;
  if (!SplitForWriteBack(total - m[Opposite(moved)] + 0.005, pair)) return;
  WriteBack(in.values, *in.entry, moved, pair);
}

}  // namespace vandrel
