// The two resampling passes. Each allocates and builds its plan's tables,
// writes pass_height lines of pass_width pixels, line_stride apart, into the
// destination, and releases the tables before it returns.
#pragma once

#include "common/host_records.h"
#include "pipeline/axis_plan.h"
#include "pipeline/kernel_sets.h"
#include "pipeline/lanczos_tables.h"
#include "pipeline/plan_frame.h"
#include "pipeline/resample_kernels.h"

namespace vandrel {

// Crops and resizes one frame: plans it into `plans`, then resamples the
// frame buffer's lines into the work buffer and those, down the columns,
// back into the frame buffer. False when a pass could not get its tables; the
// frame buffer then still holds the source frame.
bool ResizeFrame(const CropMargins& crop, const FrameSizes& sizes, PixelTriplet* frame_buffer,
                 PixelTriplet* work_buffer, FramePlans& plans);

// Both return false, writing nothing, when the tables or the kernel's scratch
// cannot be allocated. The plan's table pointers are set only during the pass.
bool ResampleHorizontal(AxisPlan& plan, const PixelTriplet* source, PixelTriplet* destination);
bool ResampleVertical(AxisPlan& plan, const PixelTriplet* source, PixelTriplet* destination);

// Both passes of a frame: the horizontal one from `frame` into `work`, the
// vertical one from `work` back into `frame`, with the active kernel set.
// The buffers end as they would after ResampleHorizontal and then
// ResampleVertical; a set with line kernels runs the two in bands of lines,
// so that the lines the vertical pass reads are still in the caches. False when tables
// or scratch cannot be had: then `frame` is unchanged and `work` holds the
// horizontal result if the horizontal pass got its own, as in that order.
bool ResampleFrame(AxisPlan& horizontal, AxisPlan& vertical, PixelTriplet* frame,
                   PixelTriplet* work);

// A pass's per-pixel work over built tables. Returns false, writing nothing,
// when the kernel cannot allocate its scratch. The scalar kernels are the
// reference every faster kernel must match bit for bit.
using PassKernel = bool (*)(const AxisPlan& plan, const PixelTriplet* source,
                            PixelTriplet* destination);
bool HorizontalKernelScalar(const AxisPlan& plan, const PixelTriplet* source,
                            PixelTriplet* destination);
bool VerticalKernelScalar(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination);

// The kernels of a set of kernel_sets.h.
struct PassKernels {
  PassKernel horizontal;
  PassKernel vertical;
  RawWeightsFn raw_weights;  // for BuildLanczosTablesFast; null in the plain set
  // The same kernels line by line, for a frame run in bands; null in a set
  // whose passes run whole, one after the other, as the plain set's do.
  const LineKernel* horizontal_lines;
  const LineKernel* vertical_lines;
};

// Whether this build holds the set and this processor can run it. The
// processor is asked once, on the first call of any of these.
bool KernelSetAvailable(KernelSet set);
// The set's kernels; null where the set is not available.
PassKernels KernelsOf(KernelSet set);
// The fastest available set.
KernelSet FastestKernelSet();

// The set the passes use: the fastest one unless another was chosen, for
// tests and for measuring the plain path. Choosing a set that is not
// available changes nothing and returns false.
KernelSet ActiveKernelSet();
bool UseKernelSet(KernelSet set);
void UseFastestKernelSet();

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
