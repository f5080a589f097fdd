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

// Where a row's taps start: the sample centre c = (row + 0.5) / scale +
// leading, the first tap, and the offset of the first tap's pixel centre
// from c, all in source pixels. Each further tap adds exactly 1.0 to the
// offset (offset += 1.0).
struct LanczosRowStart {
  double centre;
  int32_t first;
  double offset;
};
LanczosRowStart StartOfRow(const AxisPlan& plan, int32_t row);

// Builds one row as BuildLanczosTables does, with `raw` (taps doubles) as
// scratch. Returns false for a row that took the nearest pixel.
bool BuildLanczosRow(AxisPlan& plan, int32_t row, double* raw);

// A normalised weight in 16.16, truncated toward zero and saturated to int32.
int32_t WeightToFixed(double weight);

// The raw weights of `count` taps from their offsets, with bounds on how far
// each lies from the plain builder's value; one variant per instruction set.
using RawWeightsFn = void (*)(double kernel_scale, const double* offsets, int32_t count,
                              double* raw, double* error);
void RawWeightsPortable(double kernel_scale, const double* offsets, int32_t count, double* raw,
                        double* error);

// The same tables, weight for weight, built faster. Returns false, writing
// nothing, when its scratch cannot be allocated.
bool BuildLanczosTablesFast(AxisPlan& plan, RawWeightsFn raw_weights = RawWeightsPortable);

// sin(y) for |y| <= 10 from polynomials, without the library's argument
// reduction. BuildLanczosTablesFast relies on it agreeing with std::sin to
// 2^-45, relative to sin(y) for |y| <= pi/4 and absolute beyond.
double ApproximateSine(double y);

// Taps of a table row that lie inside the frame and may be read; the rest
// weigh 0. At least 1 for every row BuildLanczosTables writes, unless the
// frame has no pixel along the axis.
inline int32_t InFrameTaps(const AxisPlan& plan, const int32_t* row_indices) {
  const int32_t left = plan.source_extent - row_indices[0];
  return left < plan.taps ? (left > 0 ? left : 0) : plan.taps;
}

}  // namespace vandrel
