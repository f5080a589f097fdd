// The weights table in the form the vector kernels sum. pmaddwd multiplies
// pairs of int16 values and adds each pair into one int32, but a 16.16 weight
// needs 17 bits and more. So each weight is split into two int16 parts,
// weight = high * 2^shift + low, the taps are taken two at a time, and a
// kernel keeps two int32 sums per channel, one for the low parts and one for
// the high parts, which it joins exactly at the end (see the kernels' last
// step).
//
// Files compiled for AVX2 and AVX-512 include this header: it holds no
// inline functions, so that the compiler cannot emit a shared copy of one
// with instructions that an SSE2 processor lacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/axis_plan.h"

namespace vandrel {

// One table row as the vector kernels read it.
struct SplitRow {
  int32_t first;       // source position of the row's first in-frame tap of weight not 0
  int32_t pairs;       // tap pairs from `first` on that hold the in-frame taps up to the
                       // last of weight not 0; when those are odd, the last pair's second
                       // tap weighs 0 and may lie on the frame's end
  int32_t high_first;  // first pair whose high parts are not both 0
  int32_t high_pairs;  // pairs from high_first on to sum for the high parts; 0 if none
  int32_t shift;       // 1 to 15, the split; 0 when no split keeps the sums inside int32
                       // (a row of huge weights), and such a row is summed the plain way;
                       // kWholeTapShift for a row with a whole tap (below)
  int32_t tap;         // a tap counted from `first`. With kWholeTapShift: the tap whose weight
                       // is 2^16 + its low part, and whose sample joins the result whole.
                       // With a shift of 1 to 15: the first of two neighbouring taps, inside
                       // the pairs, that hold every high part of the row, so that the high
                       // sum is the one pair of either parity that starts there; -1 when
                       // there are no high parts or they lie further apart.
};
// Six words: the kernels' scratch follows the rows in one allocation, and
// two words more, which moved it, measured 4 to 5% slower on AVX-512's
// vertical pass of an enlargement.

// A row whose one large tap weighs 2^16 + l, l within int16, and whose other
// taps fit int16, as in most rows of an enlargement, needs no high sum when
// the low parts are small enough together: the result is the sum of the low
// parts over 2^16, which fits int16, plus that tap's sample, added with
// int16 saturation, which saturates exactly as the whole sum would. Only
// tables built for a kernel that sums such rows hold them.
constexpr int32_t kWholeTapShift = 16;

// The split table of one pass and the kernel's scratch, in one allocation.
struct SplitTable {
  SplitRow* rows;         // output_extent rows
  int32_t* pair_weights;  // per row: row_pairs low pairs, then row_pairs high pairs;
                          // one int32 per pair k, the tap at first + 2k in its low 16
                          // bits, first + 2k + 1 in its high 16 bits; 0 past the pairs
  int32_t row_pairs;      // (taps + 1) / 2
  void* scratch;          // scratch_bytes for the kernel, 64-byte aligned
  void* block;            // the allocation
};

// Splits every row of the plan's built tables, with rows of a whole tap
// where they fit when `whole_taps` is set. Returns false, with nothing
// allocated, when the memory cannot be had.
bool BuildSplitTable(const AxisPlan& plan, size_t scratch_bytes, bool whole_taps,
                     SplitTable* table);
void ReleaseSplitTable(SplitTable* table);

// A split table of its own allocation, as a vector kernel's state for one
// pass (a line kernel's `prepared`); null when the memory cannot be had.
// DeleteSplitTable takes that pointer.
SplitTable* NewSplitTable(const AxisPlan& plan, size_t scratch_bytes, bool whole_taps);
void DeleteSplitTable(void* table);

// Why no sum of a split row (shift not 0) can wrap, whatever its int16
// samples: |low| and |high| are at most 32767 and the |low| of a row add up
// to at most kLowMagnitude, so one pmaddwd pair stays within 2^31; every
// partial low sum lies within kLowSumStart +- 32768 * kLowMagnitude and every
// partial high sum within +-32768 * kHighMagnitude. The join adds less than
// 2^16 to the low sum, or (shift 15) adds the low sum over 2^15 to the high
// sum. A row of a whole tap has only the low sum, which is shifted, not
// added to.
constexpr int32_t kLowSumStart = 0x8000;  // the rounding half, added once
constexpr int64_t kLowMagnitude = 65532;  // most sum of |low| in a row
constexpr int64_t kHighMagnitude = 65533; // most sum of |high| in a row
static_assert(32768 * kLowMagnitude + kLowSumStart + 0xFFFF < (int64_t{1} << 31),
              "the joined low sum fits int32");
static_assert(32768 * kHighMagnitude + (32768 * kLowMagnitude + kLowSumStart) / 32768 + 1 <
                  (int64_t{1} << 31),
              "the high sum, and with the low sum over 2^15 added, fits int32");

}  // namespace vandrel
