#pragma once

#include "host/host_records.h"
#include "pipeline/axis_plan.h"

namespace vandrel {

// The crop at frame_number: linear between the two keyframes around it, 0 on
// every side before the first and after the last keyframe, and 0 for a block
// that is not usable.
CropMargins InterpolateCrop(const KeyframeBlock& block, int32_t frame_number);

// Fills every field of one plan but the tables. An axis whose two margins
// reach its source extent is planned uncropped.
void PlanAxis(AxisPlan& plan, int32_t source_extent, double leading, double trailing,
              int32_t output_extent);

// Plans both axes of one frame from the keyframe block, the "width" and
// "height" tracks and the frame record, and writes the source size.
void PlanFrame(int32_t frame_number, const FilterTable* record, const FrameRecord* frame);

}  // namespace vandrel
