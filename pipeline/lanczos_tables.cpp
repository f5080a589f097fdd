#include "pipeline/lanczos_tables.h"

#include <cmath>
#include <new>

namespace vandrel {

namespace {

// Below this the kernel is 1: sin(px) / px is 1 to double precision.
constexpr double kCentreEpsilon = 2.220446049250313e-16;

const double kPi = 4.0 * std::atan(1.0);

// A real weight in 16.16, truncated toward zero. Rows of a frame with sane
// margins stay far inside int32; a row whose raw weights nearly cancel (a
// sample far outside the frame) could exceed it, and saturates there.
int32_t ToFixed(double weight) {
  const double fixed = weight * 65536.0;
  if (fixed >= 2147483647.0) return INT32_MAX;
  if (fixed <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(fixed);
}

}  // namespace

double LanczosKernel(double x) {
  const double ax = std::fabs(x);
  if (ax < kCentreEpsilon) return 1.0;
  if (ax >= 3.0) return 0.0;
  const double px = kPi * x;
  return (std::sin(px) * std::sin(px / 3.0)) / ((px * px) / 3.0);
}

LanczosRowStart StartOfRow(const AxisPlan& plan, int32_t row) {
  const double centre = (row + 0.5) / plan.scale + plan.leading_margin;
  const double l = (centre - plan.support) + 0.5;
  // Past the frame every tap weighs 0 whatever the exact first tap, so it is
  // held at the extent, which also keeps it inside int32.
  int32_t first;
  if (l <= 0.0) {
    first = 0;
  } else if (l >= plan.source_extent) {
    first = plan.source_extent;
  } else {
    first = static_cast<int32_t>(l);
  }
  return {centre, first, (first - centre) + 0.5};
}

bool BuildLanczosRow(AxisPlan& plan, int32_t row, double* raw) {
  const int32_t taps = plan.taps;
  const int32_t extent = plan.source_extent;
  int32_t* const weights = plan.weights + static_cast<size_t>(row) * taps;
  int32_t* const indices = plan.indices + static_cast<size_t>(row) * taps;
  const LanczosRowStart start = StartOfRow(plan, row);
  double offset = start.offset;
  double sum = 0.0;
  for (int32_t t = 0; t < taps; ++t) {
    indices[t] = start.first + t;
    raw[t] = start.first + t >= extent ? 0.0 : LanczosKernel(offset * plan.kernel_scale);
    sum += raw[t];
    offset += 1.0;
  }
  if (sum != 0.0) {
    for (int32_t t = 0; t < taps; ++t) weights[t] = ToFixed(raw[t] / sum);
    return true;
  }
  // Nothing of the kernel reaches the frame: take the nearest pixel.
  double nearest = std::floor(start.centre);
  if (nearest > extent - 1.0) nearest = extent - 1.0;
  if (nearest < 0.0) nearest = 0.0;
  const int32_t pixel = static_cast<int32_t>(nearest);
  for (int32_t t = 0; t < taps; ++t) {
    indices[t] = pixel + t;
    weights[t] = t == 0 ? 65536 : 0;
  }
  return false;
}

int32_t WeightToFixed(double weight) { return ToFixed(weight); }

bool BuildLanczosTables(AxisPlan& plan) {
  double* raw = new (std::nothrow) double[static_cast<size_t>(plan.taps)];
  if (raw == nullptr) return false;
  for (int32_t i = 0; i < plan.output_extent; ++i) BuildLanczosRow(plan, i, raw);
  delete[] raw;
  return true;
}

}  // namespace vandrel
