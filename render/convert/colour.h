// Colour conversion between gamma-encoded RGB and Y'CbCr, BT.709, for still
// images coming in and for the preview going out. Video stays in Y'CbCr
// throughout; only these two edges convert.
#pragma once

#include <cstdint>

namespace vandrel::render {

struct YuvScale {
  int32_t bit_depth;
  bool full_range;  // 0..max for all three; otherwise 16..235 / 16..240 at 8 bits
};

// R', G', B' in 0..1 to fine values (offsets from the mid-level in
// sixteenths of a step, see picture.h).
void RgbToFine(const YuvScale& scale, double r, double g, double b, int32_t fine[3]);

// Y', Cb, Cr as offsets from the mid-level (in sample steps, fractions
// allowed) to 8-bit R', G', B', clamped.
void OffsetsToRgb8(const YuvScale& scale, double y, double cb, double cr, uint8_t rgb[3]);

}  // namespace vandrel::render
