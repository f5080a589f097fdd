// The two resampling passes. Each allocates and builds its plan's tables,
// writes pass_height lines of pass_width pixels, line_stride apart, into the
// destination, and releases the tables before it returns.
#pragma once

#include "host/host_records.h"
#include "pipeline/axis_plan.h"

namespace vandrel {

// Both return false, writing nothing, when the tables cannot be allocated.
bool ResampleHorizontal(const PixelTriplet* source, PixelTriplet* destination);
bool ResampleVertical(const PixelTriplet* source, PixelTriplet* destination);

// A pass's per-pixel work over built tables. The scalar kernels are the
// reference every faster kernel must match bit for bit.
using PassKernel = void (*)(const AxisPlan& plan, const PixelTriplet* source,
                            PixelTriplet* destination);
void HorizontalKernelScalar(const AxisPlan& plan, const PixelTriplet* source,
                            PixelTriplet* destination);
void VerticalKernelScalar(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination);

// One channel's 16.16 sum to a sample: round half up, then saturate. Sums of
// channel values within +-16384 stay inside int32 and the result inside int16
// (a row's absolute weights add up to less than 1.6 * 65536), so there this is
// exactly (sum + 0x8000) >> 16 stored in 16 bits. Beyond that range the sum is
// kept in 64 bits and the result saturated, so a bright pixel cannot wrap to
// a dark one.
inline int16_t FixedToSample(int64_t sum) {
  const int64_t value = (sum + 0x8000) >> 16;
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

}  // namespace vandrel
