// The raw weights of the fast table builder (lanczos_tables_fast.cpp),
// written once and compiled for each instruction set by the files that
// include it: lanczos_tables_fast.cpp (the target's baseline),
// lanczos_tables_avx2.cpp and lanczos_tables_avx512.cpp. Everything here has
// internal linkage, so each file keeps its own copy, built for its own
// instructions.
#pragma once

#include <cmath>
#include <cstdint>

namespace vandrel {
namespace {

constexpr double kCentreEpsilon = 2.220446049250313e-16;  // as in the plain kernel
const double kPi = 4.0 * std::atan(1.0);                    // as in the plain kernel
const double kQuarterPi = std::atan(1.0);

// How far a raw weight of the fast path may lie from the plain one (see
// ApproximateSine's bound of 2^-45 against std::sin, which itself is within
// 2^-52 of the sine): where |px| <= pi/4 both sines are close relative to
// their values, and so is the raw weight, within 2^-43.8; beyond, the
// numerator is within 2^-43.9 absolute and the denominator (px * px) / 3 is
// at least 0.2056, so the raw weight is within 2^-41.5.
constexpr double kSmallRelative = 0x1p-42;
constexpr double kLargeAbsolute = 0x1p-40;

// y rounded to the nearest integer, for |y| < 2^51, with IEEE doubles.
inline double Nearest(double y) { return (y + 6755399441055744.0) - 6755399441055744.0; }

// ApproximateSine without branches, so that a loop over taps vectorises.
// y = k * pi/2 + r with |r| <= pi/4; pi/2 in two parts (fdlibm's pio2_1,
// pio2_1t) so that k * the first part is exact for the small k here; then
// fdlibm's kernels (k_sin.c, k_cos.c), sin within 2^-58 of its value and cos
// within 2^-56 on |r| <= pi/4, picked and signed by the quadrant k mod 4.
// Should a compiler fuse a multiply and an add here, the result only moves
// within an ulp, well inside the bound.
inline double SineOf(double y) {
  const double k = Nearest(y * 0.636619772367581382433);
  const double r = (y - k * 1.57079632673412561417e+00) - k * 6.07710050650619224932e-11;
  const double z = r * r;
  const double sine =
      r + z * r *
              (-1.66666666666666324348e-01 +
               z * (8.33333333332248946124e-03 +
                    z * (-1.98412698298579493134e-04 +
                         z * (2.75573137070700676789e-06 +
                              z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
  const double cosine =
      1.0 - (0.5 * z -
             z * z *
                 (4.16666666666666019037e-02 +
                  z * (-1.38888888888741095749e-03 +
                       z * (2.48015872894767294178e-05 +
                            z * (-2.75573143513906633035e-07 +
                                 z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11))))));
  // Quadrant bits as 0.0 or 1.0, by arithmetic that vectorises: odd k takes
  // the cosine (sine + (cosine - sine) rounds within 2^-53 of it, and only
  // for |y| > pi/4, where the error counted is absolute), k mod 4 >= 2 the
  // minus sign.
  const double half = Nearest(k * 0.5 - 0.25);  // floor(k / 2)
  const double odd = k - 2.0 * half;
  const double negative = half - 2.0 * Nearest(half * 0.5 - 0.25);
  return (sine + odd * (cosine - sine)) * (1.0 - 2.0 * negative);
}

// Raw weights and their error bounds for `count` taps whose offsets are
// given, computed as the plain kernel does up to px (x = offset *
// kernel_scale, px = pi * x: single roundings, the same in any vector width)
// and then with the approximate sines: s = sin(px * (1/3)), and sin(px) =
// s * (3 - 4 s^2), the triple angle. px * (1/3) and (px * px) * (1/3) stand
// for the plain path's divisions by 3 and lie within an ulp of them; with the
// triple angle's own rounding that moves sin(px) by at most 2^-50 relative
// (small px) or 2^-47 absolute, sin(px / 3) by less: inside the budget. One
// flat loop over the taps of many rows, so that it vectorises and many taps
// are in flight.
inline void RawWeightsLoop(double kernel_scale, const double* offsets, int32_t count, double* raw,
                           double* error) {
  const double third = 1.0 / 3.0;
  for (int32_t j = 0; j < count; ++j) {
    const double x = offsets[j] * kernel_scale;
    const double ax = std::fabs(x);
    const double px = kPi * x;
    const double s = SineOf(px * third);
    const double kernel = (s * (3.0 - 4.0 * (s * s)) * s) / ((px * px) * third);
    const double inside = ax < 3.0 ? kernel : 0.0;
    raw[j] = ax < kCentreEpsilon ? 1.0 : inside;
    // The centre's 1.0 and the 0.0 past the kernel are exact; counting an
    // error for them only widens the bound.
    error[j] = std::fabs(px) <= kQuarterPi ? kSmallRelative * std::fabs(inside) : kLargeAbsolute;
  }
}

}  // namespace
}  // namespace vandrel
