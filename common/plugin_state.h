// The plug-in's process-wide state, all of it, defined in filter_table.cpp.
// Everything here is static: the host holds one table, one keyframe block and
// one pair of resize plans per loaded copy, and calls one callback at a time.
// The subsystems are handed what they need of it: keyframes/ edits the block,
// pipeline/ takes the plans as arguments.
#pragma once

#include "host/host_records.h"
#include "pipeline/axis_plan.h"

namespace vandrel {

extern FilterTable filter_table;
extern int32_t track_minimums[kTrackCount];
extern int32_t track_maximums[kTrackCount];
extern KeyframeBlock keyframe_block;

// The source frame's size in pixels, as the size-refresh message or the last
// frame gave it; 0 by 0 until one of them arrives. The keep-aspect modes fit
// the crop to its ratio.
struct SourceSize {
  int32_t width;
  int32_t height;
};
extern SourceSize source_size;

// The plans of the frame being filtered. Their tables exist only during a
// pass.
extern FramePlans frame_plans;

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
