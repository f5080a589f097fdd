#include "pipeline/split_weights.h"

#include <cstdint>
#include <new>
#include <cstdlib>

#include "pipeline/aligned_pieces.h"
#include "pipeline/lanczos_tables.h"

namespace vandrel {

namespace {

// Splits the in-frame weights of one row so that both sums stay inside
// int32, with as few high parts as it takes: every high part costs the
// kernels a multiply-add. A weight that fits int16 is first taken whole as
// its low part; then, while the low parts are too large together, the weight
// whose split by 2^shift (low in [-2^(shift-1), 2^(shift-1))) shrinks them
// most is split. The largest shift that works is taken. Returns it, or 0 when
// none does.
int32_t SplitWeights(const int32_t* weights, int32_t in_frame, int16_t* low, int16_t* high) {
  for (int32_t shift = 15; shift >= 1; --shift) {
    const int64_t half = int64_t{1} << (shift - 1);
    int64_t low_magnitude = 0;
    int64_t high_magnitude = 0;
    bool fits = true;
    for (int32_t t = 0; t < in_frame && fits; ++t) {
      const int64_t w = weights[t];
      const int64_t h = w >= -INT16_MAX && w <= INT16_MAX ? 0 : (w + half) >> shift;
      const int64_t l = w - h * (int64_t{1} << shift);
      if (h > INT16_MAX || h < -INT16_MAX) fits = false;
      low_magnitude += l < 0 ? -l : l;
      high_magnitude += h < 0 ? -h : h;
      low[t] = static_cast<int16_t>(l);
      high[t] = static_cast<int16_t>(h);
    }
    while (fits && low_magnitude > kLowMagnitude) {
      int32_t best = -1;
      int64_t best_gain = 0;
      for (int32_t t = 0; t < in_frame; ++t) {
        if (high[t] != 0) continue;
        const int64_t w = low[t];
        const int64_t l = w - ((w + half) >> shift) * (int64_t{1} << shift);
        const int64_t gain = (w < 0 ? -w : w) - (l < 0 ? -l : l);
        if (gain > best_gain) {
          best_gain = gain;
          best = t;
        }
      }
      if (best < 0) break;
      const int64_t w = low[best];
      const int64_t h = (w + half) >> shift;
      low[best] = static_cast<int16_t>(w - h * (int64_t{1} << shift));
      high[best] = static_cast<int16_t>(h);
      low_magnitude -= best_gain;
      high_magnitude += h < 0 ? -h : h;
    }
    if (fits && low_magnitude <= kLowMagnitude && high_magnitude <= kHighMagnitude) return shift;
  }
  return 0;
}

// The tap of a row of a whole tap (split_weights.h), or -1 when the row is
// not one: its largest weight less 2^16 and every other weight fit int16,
// and their magnitudes add up to at most kLowMagnitude. Only when it is one
// are `low` and `high` written, with its low parts and no high ones.
int32_t WholeTap(const int32_t* weights, int32_t in_frame, int16_t* low, int16_t* high) {
  if (in_frame == 0) return -1;
  int32_t whole = 0;
  for (int32_t t = 1; t < in_frame; ++t)
    if (weights[t] > weights[whole]) whole = t;
  auto low_part = [&](int32_t t) {
    return t == whole ? int64_t{weights[t]} - 65536 : int64_t{weights[t]};
  };
  int64_t low_magnitude = 0;
  for (int32_t t = 0; t < in_frame; ++t) {
    const int64_t l = low_part(t);
    if (l > INT16_MAX || l < -INT16_MAX) return -1;
    low_magnitude += l < 0 ? -l : l;
  }
  if (low_magnitude > kLowMagnitude) return -1;
  for (int32_t t = 0; t < in_frame; ++t) {
    low[t] = static_cast<int16_t>(low_part(t));
    high[t] = 0;
  }
  return whole;
}

int32_t PackPair(int16_t even, int16_t odd) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(even)) |
                              static_cast<uint32_t>(static_cast<uint16_t>(odd)) << 16);
}

}  // namespace

bool BuildSplitTable(const AxisPlan& plan, size_t scratch_bytes, bool whole_taps,
                     SplitTable* table) {
  const size_t rows = static_cast<size_t>(plan.output_extent);
  const int32_t row_pairs = (plan.taps + 1) / 2;
  if (rows != 0 && static_cast<size_t>(row_pairs) > SIZE_MAX / 4 / 2 / sizeof(int32_t) / rows)
    return false;
  // The rows, the pair weights, the kernel's scratch, and one row's low and
  // high parts (taps rounded up to pairs) while it is split.
  const size_t bytes[] = {rows * sizeof(SplitRow),
                          rows * 2 * static_cast<size_t>(row_pairs) * sizeof(int32_t), scratch_bytes,
                          2 * static_cast<size_t>(row_pairs) * 2 * sizeof(int16_t)};
  void* pieces[4];
  char* const block = AllocatePieces(bytes, 4, pieces);
  if (block == nullptr) return false;
  table->block = block;
  table->rows = static_cast<SplitRow*>(pieces[0]);
  table->pair_weights = static_cast<int32_t*>(pieces[1]);
  table->scratch = pieces[2];
  table->row_pairs = row_pairs;
  int16_t* const low = static_cast<int16_t*>(pieces[3]);
  int16_t* const high = low + 2 * row_pairs;

  for (size_t i = 0; i < rows; ++i) {
    const int32_t* const weights = plan.weights + i * plan.taps;
    const int32_t* const indices = plan.indices + i * plan.taps;
    // Taps that weigh 0 at either end of the in-frame ones are left out:
    // the kernel's window is often a tap wider than its reach.
    int32_t used = InFrameTaps(plan, indices);
    int32_t lead = 0;
    while (lead < used && weights[lead] == 0) ++lead;
    while (used > lead && weights[used - 1] == 0) --used;
    used -= lead;
    SplitRow& row = table->rows[i];
    int32_t* const low_pairs = table->pair_weights + i * 2 * row_pairs;
    int32_t* const high_pairs = low_pairs + row_pairs;
    row = {indices[0] + lead, 0, 0, 0, 0, -1};
    for (int32_t k = 0; k < row_pairs; ++k) low_pairs[k] = high_pairs[k] = 0;
    row.shift = SplitWeights(weights + lead, used, low, high);
    if (row.shift == 0) continue;
    bool any_high = false;
    for (int32_t t = 0; t < used; ++t) any_high = any_high || high[t] != 0;
    // A whole tap saves the high sum, where there would be one.
    const int32_t whole = whole_taps && any_high ? WholeTap(weights + lead, used, low, high) : -1;
    if (whole >= 0) {
      row.shift = kWholeTapShift;
      row.tap = whole;
    }
    row.pairs = (used + 1) / 2;
    if (used % 2 != 0) low[used] = high[used] = 0;
    int32_t last_high = -1;
    for (int32_t k = 0; k < row.pairs; ++k) {
      low_pairs[k] = PackPair(low[2 * k], low[2 * k + 1]);
      high_pairs[k] = PackPair(high[2 * k], high[2 * k + 1]);
      if (high_pairs[k] == 0) continue;
      if (last_high < 0) row.high_first = k;
      last_high = k;
    }
    row.high_pairs = last_high < 0 ? 0 : last_high + 1 - row.high_first;
    // The two large taps of a halving straddle two pairs in every row; as
    // one pair that starts a tap later their high sum costs half as much.
    // The pair stays inside the row's pairs.
    if (last_high >= 0) {
      const int32_t first_tap = 2 * row.high_first + (high[2 * row.high_first] == 0 ? 1 : 0);
      const int32_t last_tap = 2 * last_high + (high[2 * last_high + 1] != 0 ? 1 : 0);
      const int32_t start = first_tap < 2 * row.pairs - 2 ? first_tap : 2 * row.pairs - 2;
      if (last_tap <= start + 1) row.tap = start;
    }
  }
  return true;
}

void ReleaseSplitTable(SplitTable* table) {
  delete[] static_cast<char*>(table->block);
  table->block = nullptr;
}

SplitTable* NewSplitTable(const AxisPlan& plan, size_t scratch_bytes, bool whole_taps) {
  SplitTable* const table = new (std::nothrow) SplitTable;
  if (table == nullptr) return nullptr;
  if (BuildSplitTable(plan, scratch_bytes, whole_taps, table)) return table;
  delete table;
  return nullptr;
}

void DeleteSplitTable(void* table) {
  SplitTable* const split = static_cast<SplitTable*>(table);
  ReleaseSplitTable(split);
  delete split;
}

}  // namespace vandrel
