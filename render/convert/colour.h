// Colour conversion between gamma-encoded RGB and Y'CbCr, for still images
// and the demo chart coming in (BT.709) and for the preview going out (the
// clip's own matrix). Video stays in Y'CbCr throughout; only these two edges
// convert.
#pragma once

#include <cstdint>

namespace vandrel::render {

struct YuvScale {
  int32_t bit_depth;
  bool full_range;  // 0..max for all three; otherwise 16..235 / 16..240 at 8 bits
  // H.273 matrix_coefficients: 1 BT.709, 4 FCC, 5 and 6 BT.601, 7 SMPTE
  // 240M, 9 and 10 BT.2020. Any other code (2, unspecified, among them) is
  // taken as BT.709.
  int32_t matrix = 1;
};

// R', G', B' in 0..1 to fine values (offsets from the mid-level in
// sixteenths of a step, see picture.h).
void RgbToFine(const YuvScale& scale, double r, double g, double b, int32_t fine[3]);

// Y', Cb, Cr as offsets from the mid-level (in sample steps, fractions
// allowed) to 8-bit R', G', B', clamped.
void OffsetsToRgb8(const YuvScale& scale, double y, double cb, double cr, uint8_t rgb[3]);

}  // namespace vandrel::render
