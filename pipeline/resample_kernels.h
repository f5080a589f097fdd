// The vector kernels, and the plain arithmetic they fall back on. Files
// compiled for AVX2 and AVX-512 include this header: it declares only, so
// that no instruction beyond SSE2 can reach code that other files share.
#pragma once

#include <cstdint>

#include "host/host_records.h"
#include "pipeline/axis_plan.h"

namespace vandrel {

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
