// The vector kernels, and the plain arithmetic they fall back on. Files
// compiled for AVX2 and AVX-512 include this header: it declares only, so
// that no instruction beyond SSE2 can reach code that other files share.
#pragma once

#include <cstdint>

#include "common/host_records.h"
#include "pipeline/axis_plan.h"

namespace vandrel {

// A pass's kernel line by line, so that a frame can run its two passes band
// by band. `prepare` builds what the kernel needs from the plan's built
// tables (null when the memory cannot be had); `lines` computes the pass's
// output lines [first_line, end_line), in any order of calls; `release`
// frees what `prepare` built. A vertical kernel with `whole_reductions`
// is built to run a reduction whole, after the whole horizontal pass (it
// asks for source lines ahead), so a frame whose vertical pass reduces does
// not run in bands.
struct LineKernel {
  void* (*prepare)(const AxisPlan& plan);
  void (*lines)(const void* prepared, const AxisPlan& plan, const PixelTriplet* source,
                PixelTriplet* destination, int32_t first_line, int32_t end_line);
  void (*release)(void* prepared);
  bool whole_reductions = false;
};

// The vector sets' line kernels; the whole-pass kernels below run them over
// every line.
extern const LineKernel kHorizontalLinesSse2, kVerticalLinesSse2;
extern const LineKernel kHorizontalLinesAvx2, kVerticalLinesAvx2;
extern const LineKernel kHorizontalLinesAvx512, kVerticalLinesAvx512;

// Runs a line kernel over the whole pass. False, writing nothing, when its
// `prepare` fails.
bool RunLineKernel(const LineKernel& kernel, const AxisPlan& plan, const PixelTriplet* source,
                   PixelTriplet* destination);

bool HorizontalKernelSse2(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination);
bool VerticalKernelSse2(const AxisPlan& plan, const PixelTriplet* source,
                        PixelTriplet* destination);
bool HorizontalKernelAvx2(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination);
bool VerticalKernelAvx2(const AxisPlan& plan, const PixelTriplet* source,
                        PixelTriplet* destination);
bool HorizontalKernelAvx512(const AxisPlan& plan, const PixelTriplet* source,
                            PixelTriplet* destination);
bool VerticalKernelAvx512(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination);

// The fast table builder's raw weights (RawWeightsFn, lanczos_tables.h).
void RawWeightsAvx2(double kernel_scale, const double* offsets, int32_t count, double* raw,
                    double* error);
void RawWeightsAvx512(double kernel_scale, const double* offsets, int32_t count, double* raw,
                      double* error);

// Output pixel x of one line of the horizontal pass, the plain way.
void HorizontalPixelScalar(const AxisPlan& plan, const PixelTriplet* line,
                           PixelTriplet* out_line, int32_t x);
// Channel values [first_value, end_value) of output line y of the vertical
// pass, the plain way; value v is channel v % 3 of pixel v / 3.
void VerticalValuesScalar(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination, int32_t y, int32_t first_value,
                          int32_t end_value);

}  // namespace vandrel
