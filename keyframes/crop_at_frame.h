#pragma once

#include "common/host_records.h"
#include "pipeline/axis_plan.h"

namespace vandrel {

// The block is usable when it holds 2..10 keyframes whose frames, sentinels
// included, strictly increase. Only such a block is ever interpolated or
// edited; anything else is a block the host restored from a damaged project
// or one that was never seeded.
bool BlockIsUsable(const KeyframeBlock& block);

// The crop at frame_number: linear between the two keyframes around it, 0 on
// every side before the first and after the last keyframe, and 0 for a block
// that is not usable.
CropMargins InterpolateCrop(const KeyframeBlock& block, int32_t frame_number);

}  // namespace vandrel
