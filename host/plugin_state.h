// The plug-in's process-wide state. Everything here is static: the host holds
// one table, one keyframe block and one pair of resize plans per loaded copy.
#pragma once

#include "host/host_records.h"

namespace vandrel {

extern FilterTable filter_table;
extern int32_t track_minimums[kTrackCount];
extern int32_t track_maximums[kTrackCount];
extern KeyframeBlock keyframe_block;

// The block is usable when it holds 2..10 keyframes whose frames, sentinels
// included, strictly increase. Only such a block is ever interpolated or
// edited; anything else is a block the host restored from a damaged project
// or one that was never seeded.
bool BlockIsUsable(const KeyframeBlock& block);

// Asks the host to re-read track values and ranges.
void RedisplayTracks(FilterTable* record);

// Sums of host values are formed in 64 bits; where a result still has to fit
// a track or a keyframe field it saturates instead of wrapping.
inline int32_t SaturateToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace vandrel
