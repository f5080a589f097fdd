#include "render/convert/colour.h"

#include <algorithm>
#include <cmath>

#include "render/base/picture.h"

namespace vandrel::render {

namespace {

constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
constexpr double kKg = 1.0 - kKr - kKb;

struct Levels {
  double mid;       // sample value of the mid-level
  double black;     // Y' = 0 as a sample
  double luma;      // sample steps from Y' = 0 to Y' = 1
  double chroma;    // sample steps from Cb = -0.5 to Cb = 0.5
};

Levels LevelsOf(const YuvScale& scale) {
  const double unit = std::ldexp(1.0, scale.bit_depth - 8);
  const double mid = std::ldexp(1.0, scale.bit_depth - 1);
  if (scale.full_range) {
    const double top = std::ldexp(1.0, scale.bit_depth) - 1.0;
    return {mid, 0.0, top, top};
  }
  return {mid, 16.0 * unit, 219.0 * unit, 224.0 * unit};
}

}  // namespace

void RgbToFine(const YuvScale& scale, double r, double g, double b, int32_t fine[3]) {
  const Levels levels = LevelsOf(scale);
  const double y = kKr * r + kKg * g + kKb * b;
  const double cb = (b - y) / (2.0 * (1.0 - kKb));
  const double cr = (r - y) / (2.0 * (1.0 - kKr));
  const double offsets[3] = {levels.black + levels.luma * y - levels.mid, levels.chroma * cb,
                             levels.chroma * cr};
  for (int c = 0; c < 3; ++c) fine[c] = static_cast<int32_t>(std::lround(offsets[c] * kFineSteps));
}

void OffsetsToRgb8(const YuvScale& scale, double y, double cb, double cr, uint8_t rgb[3]) {
  const Levels levels = LevelsOf(scale);
  const double yn = (y + levels.mid - levels.black) / levels.luma;
  const double cbn = cb / levels.chroma;
  const double crn = cr / levels.chroma;
  const double r = yn + 2.0 * (1.0 - kKr) * crn;
  const double b = yn + 2.0 * (1.0 - kKb) * cbn;
  const double g = (yn - kKr * r - kKb * b) / kKg;
  const double values[3] = {r, g, b};
  for (int c = 0; c < 3; ++c)
    rgb[c] = static_cast<uint8_t>(std::lround(std::clamp(values[c], 0.0, 1.0) * 255.0));
}

}  // namespace vandrel::render
