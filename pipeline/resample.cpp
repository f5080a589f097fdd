#include "pipeline/resample.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "pipeline/lanczos_tables.h"
#include "pipeline/resample_kernels.h"

namespace vandrel {

namespace {

// The tables of one pass; released on every way out of the pass.
class PassTables {
 public:
  explicit PassTables(AxisPlan& plan) : plan_(plan) {
    const size_t rows = static_cast<size_t>(plan.output_extent);
    const size_t taps = static_cast<size_t>(plan.taps);
    if (taps != 0 && rows > SIZE_MAX / sizeof(int32_t) / taps) return;
    plan.weights = new (std::nothrow) int32_t[rows * taps];
    plan.indices = new (std::nothrow) int32_t[rows * taps];
  }
  ~PassTables() {
    delete[] plan_.weights;
    delete[] plan_.indices;
    plan_.weights = nullptr;
    plan_.indices = nullptr;
  }
  bool Allocated() const { return plan_.weights != nullptr && plan_.indices != nullptr; }

 private:
  AxisPlan& plan_;
};

bool RunPass(AxisPlan& plan, bool horizontal, const PixelTriplet* source,
             PixelTriplet* destination) {
  // A pass with no pixels to write has nothing to compute: a width or height
  // track at 0 or below (a host value outside the track's range) ends here,
  // before any kernel multiplies it into an offset.
  if (plan.output_extent <= 0 || plan.pass_width <= 0 || plan.pass_height <= 0) return true;
  const PassKernels kernels = KernelsOf(ActiveKernelSet());
  PassTables tables(plan);
  if (!tables.Allocated()) return false;
  const bool built = kernels.raw_weights == nullptr ? BuildLanczosTables(plan)
                                                    : BuildLanczosTablesFast(plan, kernels.raw_weights);
  if (!built) return false;
  return (horizontal ? kernels.horizontal : kernels.vertical)(plan, source, destination);
}

}  // namespace

bool HorizontalKernelScalar(const AxisPlan& plan, const PixelTriplet* source,
                            PixelTriplet* destination) {
  const int32_t taps = plan.taps;
  for (int32_t y = 0; y < plan.pass_height; ++y) {
    const PixelTriplet* const line = source + static_cast<ptrdiff_t>(y) * plan.line_stride;
    PixelTriplet* const out = destination + static_cast<ptrdiff_t>(y) * plan.line_stride;
    for (int32_t x = 0; x < plan.pass_width; ++x) {
      const int32_t* const weights = plan.weights + static_cast<size_t>(x) * taps;
      const int32_t* const indices = plan.indices + static_cast<size_t>(x) * taps;
      const int32_t in_frame = InFrameTaps(plan, indices);
      int64_t sum[3] = {0, 0, 0};
      for (int32_t t = 0; t < in_frame; ++t) {
        const PixelTriplet& pixel = line[indices[t]];
        for (int c = 0; c < 3; ++c) sum[c] += int64_t{pixel.channel[c]} * weights[t];
      }
      for (int c = 0; c < 3; ++c) out[x].channel[c] = FixedToSample(sum[c]);
    }
  }
  return true;
}

bool VerticalKernelScalar(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination) {
  const int32_t taps = plan.taps;
  const ptrdiff_t stride = plan.line_stride;
  for (int32_t y = 0; y < plan.pass_height; ++y) {
    const int32_t* const weights = plan.weights + static_cast<size_t>(y) * taps;
    const int32_t* const indices = plan.indices + static_cast<size_t>(y) * taps;
    const int32_t in_frame = InFrameTaps(plan, indices);
    PixelTriplet* const out = destination + y * stride;
    for (int32_t x = 0; x < plan.pass_width; ++x) {
      int64_t sum[3] = {0, 0, 0};
      for (int32_t t = 0; t < in_frame; ++t) {
        const PixelTriplet& pixel = source[indices[t] * stride + x];
        for (int c = 0; c < 3; ++c) sum[c] += int64_t{pixel.channel[c]} * weights[t];
      }
      for (int c = 0; c < 3; ++c) out[x].channel[c] = FixedToSample(sum[c]);
    }
  }
  return true;
}

void HorizontalPixelScalar(const AxisPlan& plan, const PixelTriplet* line,
                           PixelTriplet* out_line, int32_t x) {
  const int32_t* const weights = plan.weights + static_cast<size_t>(x) * plan.taps;
  const int32_t* const indices = plan.indices + static_cast<size_t>(x) * plan.taps;
  const int32_t in_frame = InFrameTaps(plan, indices);
  int64_t sum[3] = {0, 0, 0};
  for (int32_t t = 0; t < in_frame; ++t) {
    const PixelTriplet& pixel = line[indices[t]];
    for (int c = 0; c < 3; ++c) sum[c] += int64_t{pixel.channel[c]} * weights[t];
  }
  for (int c = 0; c < 3; ++c) out_line[x].channel[c] = FixedToSample(sum[c]);
}

void VerticalValuesScalar(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination, int32_t y, int32_t first_value,
                          int32_t end_value) {
  const ptrdiff_t stride = plan.line_stride;
  const int32_t* const weights = plan.weights + static_cast<size_t>(y) * plan.taps;
  const int32_t* const indices = plan.indices + static_cast<size_t>(y) * plan.taps;
  const int32_t in_frame = InFrameTaps(plan, indices);
  PixelTriplet* const out = destination + y * stride;
  for (int32_t v = first_value; v < end_value; ++v) {
    const int32_t x = v / 3;
    const int c = v % 3;
    int64_t sum = 0;
    for (int32_t t = 0; t < in_frame; ++t)
      sum += int64_t{source[indices[t] * stride + x].channel[c]} * weights[t];
    out[x].channel[c] = FixedToSample(sum);
  }
}

bool ResampleHorizontal(const PixelTriplet* source, PixelTriplet* destination) {
  return RunPass(horizontal_plan, true, source, destination);
}

bool ResampleVertical(const PixelTriplet* source, PixelTriplet* destination) {
  return RunPass(vertical_plan, false, source, destination);
}

}  // namespace vandrel
