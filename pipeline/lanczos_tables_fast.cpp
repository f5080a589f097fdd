// BuildLanczosTablesFast: the weights of BuildLanczosTables, bit for bit, at
// a fraction of the cost. Two things make the plain builder slow: two library
// sines per tap, and rows computed again that an earlier row of the same
// table already holds.
//
// A row is fully determined by the bits of its first tap's offset, the
// kernel scale and its count of in-frame taps, so a row whose offset and
// count repeat those of an earlier row (rational scales repeat offsets) is a
// copy of it.
//
// Otherwise the row is computed with ApproximateSine. Every weight is the
// truncation of a real number; with a bound on how far the approximate value
// can lie from the one the plain builder computes, a weight whose interval
// [value - bound, value + bound] truncates to a single integer is the plain
// weight. A row where any weight's interval straddles an integer (about one
// row in 10^5), or whose sum is too small to bound, is built the plain way.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "pipeline/lanczos_tables.h"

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

// y rounded to the nearest integer, for |y| < 2^51, with SSE2 doubles.
inline double Nearest(double y) { return (y + 6755399441055744.0) - 6755399441055744.0; }

// ApproximateSine without branches, so that a loop over taps vectorises.
// y = k * pi/2 + r with |r| <= pi/4; pi/2 in two parts (fdlibm's pio2_1,
// pio2_1t) so that k * the first part is exact for the small k here; then
// fdlibm's kernels (k_sin.c, k_cos.c), sin within 2^-58 of its value and cos
// within 2^-56 on |r| <= pi/4, picked and signed by the quadrant k mod 4.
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
// given, computed as the plain kernel does up to px and then with the
// approximate sines: s = sin(px * (1/3)), and sin(px) = s * (3 - 4 s^2), the
// triple angle. px * (1/3) and (px * px) * (1/3) stand for the plain path's
// divisions by 3 and lie within an ulp of them; with the triple angle's own
// rounding that moves sin(px) by at most 2^-50 relative (small px) or 2^-47
// absolute, sin(px / 3) by less: inside the budget. One flat loop over the
// taps of many rows, so that it vectorises and many taps are in flight.
void RawWeights(double kernel_scale, const double* offsets, int32_t count, double* raw,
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

// Turns one row's raw weights (taps past the frame already 0) into its 16.16
// weights. Returns false, leaving the row to the plain builder, when a weight
// cannot be told exactly.
bool FinishRow(int32_t taps, const double* raw, const double* error, int32_t* weights) {
  double sum = 0.0;
  double magnitude = 0.0;
  double sum_error = 0.0;
  for (int32_t t = 0; t < taps; ++t) {
    sum += raw[t];
    magnitude += std::fabs(raw[t]);
    sum_error += error[t];
  }
  // Both sums round at every step, by at most 2^-53 of the magnitude each.
  sum_error += taps * 0x1p-51 * magnitude;
  const double size = std::fabs(sum);
  if (!(size > 0x1p-10) || 4.0 * sum_error > size) return false;
  const double spread = sum_error / (size - sum_error);
  const double reciprocal = 1.0 / sum;
  // 1 / size rounded, made a little larger so that it still bounds.
  const double scale = 2.0 * 65536.0 * (1.0 + 0x1p-40) / size;
  for (int32_t t = 0; t < taps; ++t) {
    // The plain builder divides by the sum; the product with its reciprocal
    // lies within two ulps of that.
    const double weight = raw[t] * reciprocal;
    const double fixed = weight * 65536.0;
    // Twice the distance the plain value can lie from this one: the raw
    // weight's own error, the sum's, and the rounding of both normalisations.
    const double bound =
        scale * (error[t] + std::fabs(raw[t]) * spread) + 2.0 * 65536.0 * 0x1p-49 * std::fabs(weight) +
        0x1p-40;
    if (!(std::fabs(fixed) + bound < 2147483647.0)) return false;
    const int32_t below = static_cast<int32_t>(fixed - bound);
    if (below != static_cast<int32_t>(fixed + bound)) return false;
    weights[t] = below;
  }
  return true;
}

// Rows already built, by the bits of their first tap's offset and their
// in-frame taps; open addressing, no removal.
constexpr int32_t kKnownRows = 1024;
struct KnownRow {
  uint64_t offset_bits;
  int32_t in_frame;
  int32_t row;  // -1: empty
};

KnownRow* FindRow(KnownRow* known, uint64_t offset_bits, int32_t in_frame) {
  uint64_t h = (offset_bits ^ (offset_bits >> 31) ^ static_cast<uint64_t>(in_frame)) * 0x9E3779B97F4A7C15ull;
  for (int32_t probe = 0; probe < kKnownRows; ++probe) {
    KnownRow* const slot = &known[(h >> 40) % kKnownRows];
    if (slot->row < 0 || (slot->offset_bits == offset_bits && slot->in_frame == in_frame)) return slot;
    h += 0x9E3779B97F4A7C15ull;
  }
  return nullptr;
}

}  // namespace

double ApproximateSine(double y) { return SineOf(y); }

bool BuildLanczosTablesFast(AxisPlan& plan) {
  const int32_t taps = plan.taps;
  const int32_t rows = plan.output_extent;
  // Rows are worked through in batches of about kBatchTaps taps.
  constexpr int32_t kBatchTaps = 1024;
  const int32_t batch = taps < kBatchTaps ? kBatchTaps / taps : 1;
  const size_t batch_taps = static_cast<size_t>(batch) * taps;
  const size_t bytes = (3 * batch_taps + taps) * sizeof(double) +
                       batch * (sizeof(int32_t) * 2 + sizeof(KnownRow*)) +
                       kKnownRows * sizeof(KnownRow);
  char* const block = new (std::nothrow) char[bytes];
  if (block == nullptr) return false;
  double* const offsets = reinterpret_cast<double*>(block);
  double* const raw = offsets + batch_taps;
  double* const error = raw + batch_taps;
  double* const plain_raw = error + batch_taps;
  KnownRow** const slots = reinterpret_cast<KnownRow**>(plain_raw + taps);  // where each row is known
  int32_t* const copy_of = reinterpret_cast<int32_t*>(slots + batch);      // -1: computed here
  int32_t* const in_frames = copy_of + batch;
  KnownRow* const known = reinterpret_cast<KnownRow*>(in_frames + batch);
  for (int32_t i = 0; i < kKnownRows; ++i) known[i].row = -1;
  int32_t known_count = 0;

  for (int32_t first_row = 0; first_row < rows; first_row += batch) {
    const int32_t count = rows - first_row < batch ? rows - first_row : batch;
    // The offsets of the rows that no earlier row holds, packed; the others
    // are copies.
    int32_t computed = 0;
    for (int32_t b = 0; b < count; ++b) {
      const int32_t i = first_row + b;
      const LanczosRowStart start = StartOfRow(plan, i);
      const int32_t left = plan.source_extent - start.first;
      const int32_t in_frame = left < taps ? (left > 0 ? left : 0) : taps;
      in_frames[b] = in_frame;
      int32_t* const indices = plan.indices + static_cast<size_t>(i) * taps;
      for (int32_t t = 0; t < taps; ++t) indices[t] = start.first + t;
      uint64_t offset_bits;
      std::memcpy(&offset_bits, &start.offset, sizeof offset_bits);
      KnownRow* const slot = FindRow(known, offset_bits, in_frame);
      slots[b] = nullptr;
      if (slot != nullptr && slot->row >= 0) {
        copy_of[b] = slot->row;
        continue;
      }
      // Later rows with the same offset will copy this one. Half full at
      // most, so that a search for a missing row ends soon.
      if (slot != nullptr && known_count < kKnownRows / 2) {
        *slot = {offset_bits, in_frame, i};
        slots[b] = slot;
        ++known_count;
      }
      copy_of[b] = -1;
      double offset = start.offset;
      double* const row_offsets = offsets + static_cast<size_t>(computed) * taps;
      for (int32_t t = 0; t < taps; ++t) {
        row_offsets[t] = offset;
        offset += 1.0;
      }
      ++computed;
    }
    RawWeights(plan.kernel_scale, offsets, computed * taps, raw, error);
    computed = 0;
    for (int32_t b = 0; b < count; ++b) {
      const int32_t i = first_row + b;
      int32_t* const weights = plan.weights + static_cast<size_t>(i) * taps;
      if (copy_of[b] >= 0) {
        // Its source is final: an earlier row, finished before this one.
        std::memcpy(weights, plan.weights + static_cast<size_t>(copy_of[b]) * taps, taps * sizeof(int32_t));
        continue;
      }
      double* const row_raw = raw + static_cast<size_t>(computed) * taps;
      double* const row_error = error + static_cast<size_t>(computed) * taps;
      ++computed;
      for (int32_t t = in_frames[b]; t < taps; ++t) row_raw[t] = row_error[t] = 0.0;  // past the frame
      if (FinishRow(taps, row_raw, row_error, weights) || BuildLanczosRow(plan, i, plain_raw)) continue;
      // The row took the nearest pixel, with indices of its own: no row
      // copies it. Rows of this batch that were to copy it are built anew.
      if (slots[b] != nullptr) slots[b]->row = -1;
      for (int32_t later = b + 1; later < count; ++later)
        if (copy_of[later] == i) copy_of[later] = -2;
    }
    // Copies of a nearest-pixel row of this batch, the plain way.
    for (int32_t b = 0; b < count; ++b)
      if (copy_of[b] == -2) BuildLanczosRow(plan, first_row + b, plain_raw);
  }
  delete[] block;
  return true;
}

}  // namespace vandrel
