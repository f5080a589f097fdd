// The two resampling passes. Each allocates and builds its plan's tables,
// writes pass_height lines of pass_width pixels, line_stride apart, into the
// destination, and releases the tables before it returns.
#pragma once

#include "host/host_records.h"
#include "pipeline/axis_plan.h"
#include "pipeline/lanczos_tables.h"
#include "pipeline/resample_kernels.h"

namespace vandrel {

// Both return false, writing nothing, when the tables or the kernel's scratch
// cannot be allocated.
bool ResampleHorizontal(const PixelTriplet* source, PixelTriplet* destination);
bool ResampleVertical(const PixelTriplet* source, PixelTriplet* destination);

// Both passes of a frame: the horizontal one from `frame` into `work`, the
// vertical one from `work` back into `frame`, with the active kernel set.
// The buffers end as they would after ResampleHorizontal and then
// ResampleVertical; a vector set runs the two in bands of lines, so that the
// lines the vertical pass reads are still in the caches. False when tables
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

// The kernel sets, the plain one first. The plain set is the reference
// throughout: plain tables (BuildLanczosTables) and the scalar kernels. The
// others build the same tables faster (BuildLanczosTablesFast) and run
// vector kernels, and give the same output bit for bit.
enum class KernelSet : int32_t { kPlain, kSse2, kAvx2, kAvx512 };
constexpr KernelSet kAllKernelSets[] = {KernelSet::kPlain, KernelSet::kSse2, KernelSet::kAvx2,
                                        KernelSet::kAvx512};

struct PassKernels {
  PassKernel horizontal;
  PassKernel vertical;
  RawWeightsFn raw_weights;  // for BuildLanczosTablesFast; null in the plain set
  // The same kernels line by line, for a frame run in bands; null in the
  // plain set, whose passes run whole, one after the other.
  const LineKernel* horizontal_lines;
  const LineKernel* vertical_lines;
};

// Whether this build holds the set and this processor can run it.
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
