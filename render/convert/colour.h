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

// OffsetsToRgb8 for many pixels of one scale, the levels and weights worked
// out once instead of at every pixel; OffsetsToRgb8 is made of it, so the
// two agree bit for bit.
class Rgb8FromOffsets {
 public:
  explicit Rgb8FromOffsets(const YuvScale& scale);
  void operator()(double y, double cb, double cr, uint8_t rgb[3]) const {
    const double yn = (y + mid_ - black_) / luma_;
    const double cbn = cb / chroma_;
    const double crn = cr / chroma_;
    const double r = yn + cr_to_r_ * crn;
    const double b = yn + cb_to_b_ * cbn;
    const double g = (yn - kr_ * r - kb_ * b) / kg_;
    rgb[0] = To8(r);
    rgb[1] = To8(g);
    rgb[2] = To8(b);
  }

 private:
  // 0..1 clamped, scaled to 0..255 and rounded half away from zero, as
  // std::lround rounds; the integer part of a value in 0..255 is taken off
  // exactly, so the half is found exactly.
  static uint8_t To8(double value) {
    const double scaled = (value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value) * 255.0;
    const int whole = static_cast<int>(scaled);
    return static_cast<uint8_t>(whole + (scaled - whole >= 0.5 ? 1 : 0));
  }

  double mid_, black_, luma_, chroma_;  // sample steps, as in the levels of the scale
  double kr_, kb_, kg_;                 // luma weights
  double cr_to_r_, cb_to_b_;            // 2 (1 - kr), 2 (1 - kb)
};

}  // namespace vandrel::render
