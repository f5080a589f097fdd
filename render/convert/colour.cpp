/*
 * Converts between gamma-encoded R'G'B' and Y'CbCr offsets for a given depth, range and matrix
 * code. WeightsOf picks the luma weights and LevelsOf the sample levels of black and the luma and
 * chroma spans; RgbToFine uses both going in, and Rgb8FromOffsets holds both so that OffsetsToRgb8
 * and the per-pixel operator agree.
 */
#include "render/convert/colour.h"

#include <algorithm>
#include <cmath>

#include "render/base/picture.h"

namespace vandrel::render {

namespace {

// The luma weights of red and blue; green's is what remains.
struct Weights {
  double kr;
  double kb;
  double kg() const { return 1.0 - kr - kb; }
};

Weights WeightsOf(int32_t matrix) {
  switch (matrix) {
    case 4: return {0.30, 0.11};
    case 5:
    case 6: return {0.299, 0.114};
    case 7: return {0.212, 0.087};
    case 9:
    case 10: return {0.2627, 0.0593};
    default: return {0.2126, 0.0722};
  }
}

struct Levels {
  double mid;       // sample value of the mid-level
  double black;     // Y' = 0 as a sample
  double luma;      // sample steps from Y' = 0 to Y' = 1
  double chroma;    // sample steps from Cb = -0.5 to Cb = 0.5
};

Levels LevelsOf(const YuvScale& scale) {
  // unit scales the 8-bit limited levels: at 10 bits, black is 64, the luma span 876 and the
  // chroma span 896.
  const double unit = std::ldexp(1.0, scale.bit_depth - 8);
  const double mid = std::ldexp(1.0, scale.bit_depth - 1);
  if (scale.full_range) {
    // Full range gives luma and chroma the same span, 255 at 8 bits.
    const double top = std::ldexp(1.0, scale.bit_depth) - 1.0;
    return {mid, 0.0, top, top};
  }
  return {mid, 16.0 * unit, 219.0 * unit, 224.0 * unit};
}

}  // namespace

void RgbToFine(const YuvScale& scale, double r, double g, double b, int32_t fine[3]) {
  const Levels levels = LevelsOf(scale);
  const Weights k = WeightsOf(scale.matrix);
  const double y = k.kr * r + k.kg() * g + k.kb * b;
  // Cb and Cr land in -0.5..0.5; white at 8-bit limited range gives y 1 and a luma offset of 16 +
  // 219 - 128 = 107 steps.
  const double cb = (b - y) / (2.0 * (1.0 - k.kb));
  const double cr = (r - y) / (2.0 * (1.0 - k.kr));
  const double offsets[3] = {levels.black + levels.luma * y - levels.mid, levels.chroma * cb,
                             levels.chroma * cr};
  for (int c = 0; c < 3; ++c) fine[c] = static_cast<int32_t>(std::lround(offsets[c] * kFineSteps));
}

Rgb8FromOffsets::Rgb8FromOffsets(const YuvScale& scale) {
  const Levels levels = LevelsOf(scale);
  mid_ = levels.mid;
  black_ = levels.black;
  luma_ = levels.luma;
  chroma_ = levels.chroma;
  const Weights k = WeightsOf(scale.matrix);
  kr_ = k.kr;
  kb_ = k.kb;
  kg_ = k.kg();
  // These undo the divisions in RgbToFine, turning normalised Cr and Cb back into R' - Y' and B' -
  // Y'.
  cr_to_r_ = 2.0 * (1.0 - k.kr);
  cb_to_b_ = 2.0 * (1.0 - k.kb);
}

void OffsetsToRgb8(const YuvScale& scale, double y, double cb, double cr, uint8_t rgb[3]) {
  // Built anew on each call; a loop over pixels can build one Rgb8FromOffsets and reuse it.
  const Rgb8FromOffsets to_rgb(scale);
  to_rgb(y, cb, cr, rgb);
}

}  // namespace vandrel::render
