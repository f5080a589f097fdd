// The plug-in's process-wide state, defined in host/filter_table.cpp.
// Everything here is static: the host holds one table and one keyframe block
// per loaded copy, and calls one callback at a time. keyframes/ edits the
// block and the track ranges; host/ composes the callbacks over them. The
// frame's resize plans, which only the frame callback uses, are declared in
// host/frame_plans.h, so that nothing here knows of pixels.
#pragma once

#include "common/host_records.h"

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
