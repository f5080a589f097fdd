#include "pipeline/plan_frame.h"

#include <algorithm>


namespace vandrel {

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

void PlanFrame(const CropMargins& crop, const FrameSizes& sizes, FramePlans& plans) {
  AxisPlan& horizontal = plans.horizontal;
  AxisPlan& vertical = plans.vertical;
  PlanAxis(horizontal, sizes.source_width, crop.left, crop.right, sizes.output_width);
  PlanAxis(vertical, sizes.source_height, crop.top, crop.bottom, sizes.output_height);
  horizontal.pass_width = sizes.output_width;
  horizontal.pass_height = sizes.source_height;
  vertical.pass_width = sizes.output_width;
  vertical.pass_height = sizes.output_height;
  horizontal.line_stride = vertical.line_stride = sizes.line_stride;
}

}  // namespace vandrel
