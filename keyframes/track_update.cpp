#include "keyframes/track_update.h"

#include <initializer_list>

#include "common/plugin_state.h"
#include "keyframes/crop_at_frame.h"
#include "keyframes/keep_ratio_modes.h"
#include "keyframes/keep_ratio.h"

namespace vandrel {

namespace {

constexpr int32_t kRowCount = kTrackCount;

void ShowFrame(int32_t* values, int32_t frame) {
  values[TrackKFrame] = frame / 1000;
  values[TrackFrame] = frame % 1000;
}

// The nearest frame to f that keyframe k of a usable block may hold: strictly
// between its neighbours. Neighbours of a usable block lie at least 2 apart,
// so next - 1 and previous + 1 cannot overflow and at most one clamp applies;
// the result fits 32 bits whatever f.
int32_t FrameBetweenNeighbours(const KeyframeBlock& block, int32_t k, int64_t f) {
  const int32_t next = block.entries[k + 1].frame;
  const int32_t previous = block.entries[k - 1].frame;
  if (f >= next) return next - 1;
  if (f <= previous) return previous + 1;
  return static_cast<int32_t>(f);
}

// Rows 1 and 2: the selected keyframe moves in time. The tracks are
// rewritten only when the frame they name could not be stored.
void EditFrame(FilterTable* record, KeyframeBlock& block, int32_t s) {
  int32_t* values = record->track_values;
  // Any pair of host values fits 64 bits.
  const int64_t f = int64_t{values[TrackKFrame]} * 1000 + values[TrackFrame];
  const int32_t stored = FrameBetweenNeighbours(block, s, f);
  if (stored != f) {
    ShowFrame(values, stored);
    RedisplayTracks(record);
  }
  block.entries[s].frame = stored;
}

// Rows 4 to 11: one margin of the selected keyframe.
void EditMargin(FilterTable* record, KeyframeEntry& entry, int32_t row) {
  int32_t* values = record->track_values;
  const Side side = static_cast<Side>((row - TrackTop) / 2);
  const int32_t whole = WholeTrackOf(side);
  const int32_t frac = FracTrackOf(side);
  // The opposite side of the same axis: top <-> bottom, left <-> right.
  const int32_t opposite = WholeTrackOf(static_cast<Side>(side ^ 1));

  if (row == whole) {
    // The edited side gives way; hundredths take no part in the sum.
    if (int64_t{values[whole]} + values[opposite] > track_maximums[whole]) {
      values[whole] = SaturateToInt32(int64_t{track_maximums[whole]} - values[opposite]);
      RedisplayTracks(record);
    }
  }
  const int32_t mode = values[TrackKarMode];
  if (AspectModeIsOn(mode)) {
    KeepAspectOnEdit(record, whole, mode);
    RedisplayTracks(record);
  }
  // Read after the aspect step, which may have rewritten this side.
  MarginOf(entry, side) = SaturateToInt32(int64_t{values[whole]} * 100 + values[frac]);
}

// Row 13: "DEL/ADD" -1 deletes the selected keyframe, +1 inserts a copy of it
// one frame later. Either way the track springs back to 0.
void DeleteOrInsert(FilterTable* record, KeyframeBlock& block, int32_t s) {
  int32_t* values = record->track_values;
  const int32_t request = values[TrackDelAdd];
  if (request == -1) {
    if (block.count > kMinKeyframes) {
      // Keyframes after s and the trailing sentinel move down one place;
      // entry count + 1 keeps a stale copy of the sentinel.
      for (int32_t j = s; j <= block.count; ++j) block.entries[j] = block.entries[j + 1];
      if (values[TrackSwitch] == block.count) --values[TrackSwitch];
      LoadKeyframeIntoTracks(record);
      --block.count;
      track_maximums[TrackSwitch] = block.count;
    }
  } else if (request == 1) {
    // The copy needs a free frame directly after the selected keyframe;
    // frames increase strictly, so frame + 1 does not overflow.
    if (block.count < kMaxKeyframes && block.entries[s].frame + 1 < block.entries[s + 1].frame) {
      ++block.count;
      // The selected keyframe, the ones after it and the trailing sentinel
      // move up one place; entries s and s + 1 are then equal.
      for (int32_t j = block.count + 1; j >= s + 1; --j) block.entries[j] = block.entries[j - 1];
      track_maximums[TrackSwitch] = block.count;
      const int32_t copy = ++values[TrackSwitch];
      ++block.entries[copy].frame;
      LoadKeyframeIntoTracks(record);
    }
  } else {
    return;
  }
  values[TrackDelAdd] = 0;
  RedisplayTracks(record);
}

}  // namespace

void LoadKeyframeIntoTracks(FilterTable* record) {
  int32_t* values = record->track_values;
  const KeyframeBlock& block = keyframe_block;
  const int32_t s = values[TrackSwitch];
  // Entries beyond the twelve, or past the keyframes, are never read.
  if (block.count > kMaxKeyframes || s < 1 || s > block.count) return;
  KeyframeEntry entry = block.entries[s];
  ShowFrame(values, entry.frame);
  for (Side side : {SideTop, SideBottom, SideLeft, SideRight}) {
    const int32_t margin = MarginOf(entry, side);
    values[WholeTrackOf(side)] = margin / 100;
    values[FracTrackOf(side)] = margin % 100;
  }
}

void SeedEmptyBlock(int32_t frame_limit) {
  KeyframeBlock& block = keyframe_block;
  if (block.count != 0) return;
  // Keyframe 1 stays at frame 0 with the zero margins of a fresh block.
  // A frame_limit of INT32_MAX leaves no frame for the trailing sentinel;
  // it saturates, and the block then fails BlockIsUsable.
  block.count = 2;
  block.entries[0].frame = -1;
  block.entries[2].frame = frame_limit;
  block.entries[3].frame = SaturateToInt32(int64_t{frame_limit} + 1);
}

void TakeFrameIntoKeyframe(FilterTable* record, int32_t k, int32_t frame) {
  const int32_t stored = FrameBetweenNeighbours(keyframe_block, k, frame);
  ShowFrame(record->track_values, stored);
  keyframe_block.entries[k].frame = stored;
}

int32_t ApplyTrackChange(FilterTable* record, int32_t code) {
  int32_t* values = record->track_values;
  KeyframeBlock& block = keyframe_block;
  const uint32_t row = static_cast<uint32_t>(code) - static_cast<uint32_t>(kTrackChangeCode);
  const int32_t result = (row >= kRowCount || row == TrackGetSet) ? 0 : 1;

  // A block that was never seeded or that the host restored damaged is
  // neither read nor edited, and its count gives no range. Only a delete or
  // insert request is answered, so that the track springs back.
  if (!BlockIsUsable(block)) {
    if (row == TrackDelAdd && (values[TrackDelAdd] == -1 || values[TrackDelAdd] == 1)) {
      values[TrackDelAdd] = 0;
      RedisplayTracks(record);
    }
    return result;
  }

  int32_t s = values[TrackSwitch];
  // Also for codes that are no track change: this is what corrects the range
  // after the host restored a block with another count.
  if (track_maximums[TrackSwitch] != block.count) {
    track_maximums[TrackSwitch] = block.count;
    RedisplayTracks(record);
  }
  if (row >= kRowCount) return 0;

  // A selection outside 1..count names no keyframe; the rows index the
  // entries by s and its neighbours, so it is corrected and shown first.
  if (s < 1 || s > block.count) {
    s = s < 1 ? 1 : block.count;
    values[TrackSwitch] = s;
    RedisplayTracks(record);
  }

  switch (row) {
    case TrackSwitch:
      LoadKeyframeIntoTracks(record);
      RedisplayTracks(record);
      break;
    case TrackKFrame:
    case TrackFrame:
      EditFrame(record, block, s);
      break;
    case TrackTop:
    case TrackTopFrac:
    case TrackBottom:
    case TrackBottomFrac:
    case TrackLeft:
    case TrackLeftFrac:
    case TrackRight:
    case TrackRightFrac:
      EditMargin(record, block.entries[s], static_cast<int32_t>(row));
      break;
    case TrackKarMode:
      // The mode lives only in its track; switching off changes nothing.
      if (AspectModeIsOn(values[TrackKarMode])) {
        FitAspectOnModeChange(values[TrackKarMode], record);
        RedisplayTracks(record);
      }
      break;
    case TrackDelAdd:
      DeleteOrInsert(record, block, s);
      break;
    default:  // "GET/SET" acts through its window message; width and height at every frame
      break;
  }
  return result;
}

}  // namespace vandrel
