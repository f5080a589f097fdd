#pragma once

#include "pipeline/axis_plan.h"

namespace vandrel {

// Lanczos-3 at offset x (source pixels, already scaled by kernel_scale).
double LanczosKernel(double x);

// Fills all output_extent rows of the plan's weights and indices, which the
// caller has allocated. Returns false, writing nothing, when the scratch row
// cannot be allocated.
//
// Row i holds the taps for the sample centred at (i + 0.5) / scale + leading.
// A row whose raw weights sum to 0 (the sample lies beyond the kernel's reach
// outside the frame) takes the frame pixel nearest the sample centre with
// weight 65536. Whatever the row, taps from the first one on are read only up
// to the frame's last pixel: see InFrameTaps.
bool BuildLanczosTables(AxisPlan& plan);

// The same tables, weight for weight, built faster. Returns false, writing
// nothing, when its scratch cannot be allocated.
bool BuildLanczosTablesFast(AxisPlan& plan);

// Taps of a table row that lie inside the frame and may be read; the rest
// weigh 0. At least 1 for every row BuildLanczosTables writes, unless the
// frame has no pixel along the axis.
inline int32_t InFrameTaps(const AxisPlan& plan, const int32_t* row_indices) {
  const int32_t left = plan.source_extent - row_indices[0];
  return left < plan.taps ? (left > 0 ? left : 0) : plan.taps;
}

}  // namespace vandrel
