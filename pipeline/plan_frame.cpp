#include "pipeline/plan_frame.h"

#include <algorithm>

#include "host/plugin_state.h"

namespace vandrel {

AxisPlan horizontal_plan;
AxisPlan vertical_plan;

CropMargins InterpolateCrop(const KeyframeBlock& block, int32_t frame_number) {
  CropMargins crop = {0.0, 0.0, 0.0, 0.0};
  if (!BlockIsUsable(block)) return crop;
  const int32_t f = frame_number;
  if (f < block.entries[1].frame || f > block.entries[block.count].frame) return crop;

  int32_t k = 2;
  while (f > block.entries[k].frame) ++k;  // ends by k == count: f <= its frame
  const KeyframeEntry& prev = block.entries[k - 1];
  const KeyframeEntry& next = block.entries[k];
  // Frame distances in 64 bits: a restored block may hold frames far apart
  // enough to overflow 32-bit differences. Where 32 bits suffice the values
  // are the same.
  const int64_t d_next = int64_t{next.frame} - f;
  const int64_t d_prev = f - int64_t{prev.frame};
  const double span = static_cast<double>(d_next + d_prev);
  const double wn = static_cast<double>(d_next);
  const double wp = static_cast<double>(d_prev);
  // Hundredths become pixels by * 0.01, multiplied left to right.
  crop.top = (prev.top * 0.01 * wn + next.top * 0.01 * wp) / span;
  crop.bottom = (prev.bottom * 0.01 * wn + next.bottom * 0.01 * wp) / span;
  crop.left = (prev.left * 0.01 * wn + next.left * 0.01 * wp) / span;
  crop.right = (prev.right * 0.01 * wn + next.right * 0.01 * wp) / span;
  return crop;
}

void PlanAxis(AxisPlan& plan, int32_t source_extent, double leading, double trailing,
              int32_t output_extent) {
  // Margins that leave nothing (or less) of the axis would make the scale
  // infinite or negative; such an axis is resized uncropped instead.
  if (leading + trailing >= source_extent) leading = trailing = 0.0;
  plan.source_extent = source_extent;
  plan.cropped_extent = source_extent - (leading + trailing);
  plan.output_extent = output_extent;
  plan.leading_margin = leading;
  plan.trailing_margin = trailing;
  plan.scale = output_extent / plan.cropped_extent;
  plan.kernel_scale = plan.scale < 1.0 ? plan.scale : 1.0;
  plan.support = 3.0 / plan.kernel_scale;
  // taps = 1 - trunc(support * -2). Taps from the first one on that lie past
  // the frame's last pixel always weigh 0, so a row never needs more columns
  // than the frame has pixels; the bound keeps the tables small when negative
  // margins from a damaged block stretch the kernel, and changes no weight.
  const int32_t most = std::max<int32_t>(source_extent, 1);
  const double reach = plan.support * -2.0;
  if (!(reach < 0.0)) {
    plan.taps = 1;  // a degenerate scale (an extent not positive): one tap is as good as any
  } else if (reach > -static_cast<double>(most)) {
    plan.taps = 1 - static_cast<int32_t>(reach);  // at most `most`, by the test
  } else {
    plan.taps = most;
  }
}

void PlanFrame(int32_t frame_number, const FilterTable* record, const FrameRecord* frame) {
  const CropMargins crop = InterpolateCrop(keyframe_block, frame_number);
  const int32_t width = record->track_values[TrackWidth];
  const int32_t height = record->track_values[TrackHeight];
  const int32_t source_height = frame->height;
  PlanAxis(horizontal_plan, frame->width, crop.left, crop.right, width);
  PlanAxis(vertical_plan, source_height, crop.top, crop.bottom, height);
  horizontal_plan.pass_width = width;
  horizontal_plan.pass_height = source_height;
  vertical_plan.pass_width = width;
  vertical_plan.pass_height = height;
  horizontal_plan.line_stride = vertical_plan.line_stride = frame->line_stride;
}

}  // namespace vandrel
