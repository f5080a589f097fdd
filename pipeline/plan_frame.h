#pragma once

#include "pipeline/axis_plan.h"

namespace vandrel {

// Everything of a frame's geometry that the passes need, in pixels.
struct FrameSizes {
  int32_t source_width;
  int32_t source_height;
  int32_t output_width;
  int32_t output_height;
  int32_t line_stride;  // pixels from one line to the next, both buffers
};

// Fills every field of one plan but the tables. An axis whose two margins
// reach its source extent is planned uncropped.
void PlanAxis(AxisPlan& plan, int32_t source_extent, double leading, double trailing,
              int32_t output_extent);

// Plans both axes of one frame: the horizontal pass resizes every source
// line to the output width, the vertical pass those lines to the output
// height.
void PlanFrame(const CropMargins& crop, const FrameSizes& sizes, FramePlans& plans);

}  // namespace vandrel
