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
#include "pipeline/aligned_pieces.h"
#include "pipeline/lanczos_raw_weights.h"
#include "pipeline/lanczos_tables.h"

namespace vandrel {

namespace {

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

void RawWeightsPortable(double kernel_scale, const double* offsets, int32_t count, double* raw,
                        double* error) {
  RawWeightsLoop(kernel_scale, offsets, count, raw, error);
}

bool BuildLanczosTablesFast(AxisPlan& plan, RawWeightsFn raw_weights) {
  const int32_t taps = plan.taps;
  const int32_t rows = plan.output_extent;
  // Rows are worked through in batches of about kBatchTaps taps.
  constexpr int32_t kBatchTaps = 1024;
  const int32_t batch = taps < kBatchTaps ? kBatchTaps / taps : 1;
  const size_t batch_taps = static_cast<size_t>(batch) * taps;
  const size_t bytes[] = {batch_taps * sizeof(double),  batch_taps * sizeof(double),
                          batch_taps * sizeof(double),  taps * sizeof(double),
                          batch * sizeof(KnownRow*),    batch * sizeof(int32_t),
                          batch * sizeof(int32_t),      kKnownRows * sizeof(KnownRow)};
  void* pieces[8];
  char* const block = AllocatePieces(bytes, 8, pieces);
  if (block == nullptr) return false;
  double* const offsets = static_cast<double*>(pieces[0]);
  double* const raw = static_cast<double*>(pieces[1]);
  double* const error = static_cast<double*>(pieces[2]);
  double* const plain_raw = static_cast<double*>(pieces[3]);
  KnownRow** const slots = static_cast<KnownRow**>(pieces[4]);  // where each row is known
  int32_t* const copy_of = static_cast<int32_t*>(pieces[5]);    // -1: computed here
  int32_t* const in_frames = static_cast<int32_t*>(pieces[6]);
  KnownRow* const known = static_cast<KnownRow*>(pieces[7]);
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
    raw_weights(plan.kernel_scale, offsets, computed * taps, raw, error);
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
