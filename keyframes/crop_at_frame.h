#pragma once

#include "host/host_records.h"
#include "pipeline/axis_plan.h"

namespace vandrel {

// The crop at frame_number: linear between the two keyframes around it, 0 on
// every side before the first and after the last keyframe, and 0 for a block
// that is not usable.
CropMargins InterpolateCrop(const KeyframeBlock& block, int32_t frame_number);

}  // namespace vandrel
