// The two passes written once over a vector type, for the files that build
// them for one instruction set each: resample_sse2.cpp and resample_avx2.cpp
// use both, resample_avx512.cpp the vertical pass. A vector is one or more
// 128-bit lanes of eight int16 values; every shuffle below stays inside a
// lane, so the code is the same for every width. Each file instantiates these
// templates with its own vector type from an unnamed namespace, which keeps
// every instantiation local to a file built for that instruction set.
//
// Sums: see split_weights.h. Channel values are int16 and weights split into
// int16 pairs; pmaddwd sums two taps of one channel into one int32 lane.
//
// The vector type V provides, all within 128-bit lanes:
//   Vec, kLanes                   the vector, its 128-bit lanes
//   Zero(), Set1(int32)           constants
//   Load(p), Store(p, v)          whole vectors, unaligned
//   LoadLanes(p, i), StoreLanes(p, i, v)  eight int16 per lane, lane l at p[l] + i
//   Unpack{Lo,Hi}{16,32,64}(a, b) interleaving of two vectors
//   MulAdd(sum, pairs, weights)   sum + pmaddwd(pairs, weights)
//   Add, And, ShiftLeft(v, n), ShiftRight(v, n) (arithmetic), ShiftLeftBy<n>(v),
//   ShiftRightBy<n>(v) (constant n), Pack(a, b) (int32 to int16, saturating)
//   AddSaturating16(a, b)         int16 + int16, saturating
//   Sub, ShiftLeft(v, counts), ShiftRight(v, counts)  per-lane counts, only
//                                 where JoinSums is given a vector of shifts
//   kVerticalVectors              vectors the vertical pass sums side by side
//   kWholeVerticalPass            a reduction's vertical pass runs whole, not in bands
//                                 (its LineKernel's whole_reductions)
//   kWholeTaps                    the passes sum rows of a whole tap
//                                 (split_weights.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/host_records.h"
#include "pipeline/axis_plan.h"
#include "pipeline/resample_kernels.h"
#include "pipeline/split_weights.h"

// The helpers below are small and called in the innermost loops.
#define VANDREL_INLINE inline __attribute__((always_inline))

namespace vandrel {
namespace simd {

// 32-bit x86 names eight vector registers, x86-64 sixteen (AVX-512 32).
// Where there are eight, the kernels keep fewer sums side by side and take
// their weights from memory, so that nothing spills in the inner loops.
// VANDREL_FEW_REGISTERS builds these shapes on x86-64 too, where they can be
// measured on a machine that runs no 32-bit program.
#if defined(__i386__) || defined(VANDREL_FEW_REGISTERS)
constexpr bool kFewRegisters = true;
#else
constexpr bool kFewRegisters = false;
#endif

// floor((low + high * 2^shift) / 2^16) per int32 lane, the low sum holding
// the rounding half. With high = q * 2^(16 - shift) + r, 0 <= r < 2^(16 - shift),
// the high sum adds q whole units and r * 2^shift, which is the low 16 bits of
// high * 2^shift, to the low sum; the low sum has the room (split_weights.h).
// `shift` is one count for every lane (int32_t), or a vector of one count per
// int32 lane where V shifts lanes by their own counts.
template <class V>
VANDREL_INLINE int32_t ShiftRest(int32_t shift) {
  return 16 - shift;
}
template <class V>
VANDREL_INLINE typename V::Vec ShiftRest(typename V::Vec shifts) {
  return V::Sub(V::Set1(16), shifts);
}
template <class V, class Shift>
VANDREL_INLINE typename V::Vec JoinSums(typename V::Vec low_sum, typename V::Vec high_sum,
                                        Shift shift) {
  const typename V::Vec carried = V::And(V::ShiftLeft(high_sum, shift), V::Set1(0xFFFF));
  return V::Add(V::ShiftRight(high_sum, ShiftRest<V>(shift)),
                V::template ShiftRightBy<16>(V::Add(low_sum, carried)));
}

// The same for the split nearly every row takes, in three steps. With
// low = a * 2^15 + b, 0 <= b < 2^15, the sum is (a + high) * 2^15 + b, and
// as b < 2^15 its floor over 2^16 is floor((a + high) / 2). a + high stays
// inside int32 (split_weights.h).
template <class V>
VANDREL_INLINE typename V::Vec JoinSums15(typename V::Vec low_sum, typename V::Vec high_sum) {
  return V::template ShiftRightBy<1>(V::Add(V::template ShiftRightBy<15>(low_sum), high_sum));
}

// Packs joined sums (rows 0-3 and 4-7 of each lane) back into int16 values.
template <class V>
VANDREL_INLINE typename V::Vec JoinAndPack(typename V::Vec low_a, typename V::Vec high_a,
                                           typename V::Vec low_b, typename V::Vec high_b,
                                           int32_t shift) {
  if (shift == 15) return V::Pack(JoinSums15<V>(low_a, high_a), JoinSums15<V>(low_b, high_b));
  return V::Pack(JoinSums<V>(low_a, high_a, shift), JoinSums<V>(low_b, high_b, shift));
}

// The results of a row of a whole tap (split_weights.h) from its low sums
// (values 0-3 and 4-7 of each lane) and the whole tap's samples.
template <class V>
VANDREL_INLINE typename V::Vec JoinWhole(typename V::Vec low_a, typename V::Vec low_b,
                                         typename V::Vec whole) {
  return V::AddSaturating16(
      V::Pack(V::template ShiftRightBy<16>(low_a), V::template ShiftRightBy<16>(low_b)), whole);
}

// Transposes 8 x 8 int16 values in every lane: row j of lane l becomes
// column j of lane l. The same step turns lines into value columns and back.
template <class V>
VANDREL_INLINE void Transpose8x8(typename V::Vec r[8]) {
  using Vec = typename V::Vec;
  Vec a[8], b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = V::UnpackLo16(r[2 * i], r[2 * i + 1]);
    a[2 * i + 1] = V::UnpackHi16(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    b[4 * i + 0] = V::UnpackLo32(a[4 * i + 0], a[4 * i + 2]);
    b[4 * i + 1] = V::UnpackHi32(a[4 * i + 0], a[4 * i + 2]);
    b[4 * i + 2] = V::UnpackLo32(a[4 * i + 1], a[4 * i + 3]);
    b[4 * i + 3] = V::UnpackHi32(a[4 * i + 1], a[4 * i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[2 * i] = V::UnpackLo64(b[i], b[i + 4]);
    r[2 * i + 1] = V::UnpackHi64(b[i], b[i + 4]);
  }
}

// ---------------------------------------------------------------------------
// Horizontal pass. Lines are taken kLines at a time, line 8l + j of a block in
// lane l, row j; a block's lines are transposed so that one vector holds one
// channel value column (value w = 3 * pixel + channel) of all its lines. From
// value columns w and w + 3, the same channel of neighbouring pixels, two
// vectors of int32 pairs are formed once: `low_half` for rows 0-3 of every
// lane, `high_half` for rows 4-7. An output pixel is then, per channel, a
// multiply-add of those pair vectors with one broadcast weight pair per two
// taps, for all lines of the block at once. The results are packed back to
// int16 value columns, which transpose back into lines.
//
// The block is worked through in chunks of output pixels whose taps lie in a
// window of a few hundred value columns, so that the scratch stays the size
// of a few lines.

template <class V>
struct HorizontalScratch {
  using Vec = typename V::Vec;
  static constexpr int kLines = 8 * V::kLanes;
  static constexpr int32_t kChunkPixels = 96;  // output pixels per chunk
  Vec* low_half;   // the window's value columns: rows 0-3 of each lane, paired with w + 3
  Vec* high_half;  // the same for rows 4-7
  Vec* output;     // 3 * kChunkPixels value columns of results
  Vec* columns;    // the window's value columns as they are, for rows of a whole tap
};

// Whether the pass's table holds rows of a whole tap. Keeping the columns
// for them costs a store for each, which pays where each column serves
// several output pixels, as in an enlargement, where most rows are such
// rows.
template <class V>
bool HorizontalWholeTaps(const AxisPlan& plan) {
  return V::kWholeTaps && plan.scale >= 1;
}

// Value columns [w, w + 8) of the block's lines, transposed: r[i] is column
// w + i. rows[j][l] is line 8l + j of the block. Values at or past `end`
// (the frame's last pixel) read as 0.
template <class V>
VANDREL_INLINE void LoadColumns(const int16_t* const (*rows)[V::kLanes], int32_t w, int32_t end,
                                typename V::Vec r[8]) {
  if (w + 8 <= end) {
    for (int j = 0; j < 8; ++j) r[j] = V::LoadLanes(rows[j], w);
  } else {
    int16_t padded[8][V::kLanes][8];
    const int16_t* at[8][V::kLanes];
    for (int j = 0; j < 8; ++j)
      for (int l = 0; l < V::kLanes; ++l) {
        for (int i = 0; i < 8; ++i) padded[j][l][i] = w + i < end ? rows[j][l][w + i] : 0;
        at[j][l] = padded[j][l];
      }
    for (int j = 0; j < 8; ++j) r[j] = V::LoadLanes(at[j], 0);
  }
  Transpose8x8<V>(r);
}

// How far ahead of the columns being paired each of the block's lines is
// prefetched, in values. The block reads 8 or 16 lines side by side, 16
// bytes of each at a time, more streams than the processor's own prefetcher
// keeps ahead of; asking for them measured 4-10% faster. (AVX-512's
// horizontal pass, 8 lines at a time, reads as far ahead.)
constexpr int32_t kPrefetchValues = 192;

// Fills the pair vectors for value columns [first, end) of the window,
// reading value columns up to end + 3, and keeps those columns as they are
// when kColumns is set.
template <class V, bool kColumns>
VANDREL_INLINE void PairColumns(const HorizontalScratch<V>& s,
                                const int16_t* const (*rows)[V::kLanes], int32_t first,
                                int32_t end, int32_t frame_end) {
  using Vec = typename V::Vec;
  Vec previous[8] = {};
  Vec* const low_half = s.low_half - first;
  Vec* const high_half = s.high_half - first;
  for (int32_t w = first; w < end + 3; w += 8) {
    // Once per 64-byte cache line of each line. A prefetch past the frame
    // is harmless, so no bound is checked; the address is reckoned as an
    // integer, as no pointer may point there.
    if (((w - first) & 31) == 0)
      for (int j = 0; j < 8; ++j)
        for (int l = 0; l < V::kLanes; ++l)
          __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(rows[j][l]) +
                                                           2 * static_cast<uintptr_t>(w + kPrefetchValues)));
    Vec r[8];
    LoadColumns<V>(rows, w, frame_end, r);
    if (kColumns)
      for (int i = 0; i < 8; ++i) s.columns[w - first + i] = r[i];
    // Columns w - 3 .. w + 4 now have their partner three columns on.
    if (w - 3 >= first && w + 5 <= end) {
      for (int i = 0; i < 3; ++i) {
        low_half[w - 3 + i] = V::UnpackLo16(previous[5 + i], r[i]);
        high_half[w - 3 + i] = V::UnpackHi16(previous[5 + i], r[i]);
      }
      for (int i = 0; i < 5; ++i) {
        low_half[w + i] = V::UnpackLo16(r[i], r[i + 3]);
        high_half[w + i] = V::UnpackHi16(r[i], r[i + 3]);
      }
    } else {
      for (int i = -3; i < 5; ++i) {
        const int32_t column = w + i;
        if (column < first || column >= end) continue;
        const Vec a = i < 0 ? previous[i + 8] : r[i];
        low_half[column] = V::UnpackLo16(a, r[i + 3]);
        high_half[column] = V::UnpackHi16(a, r[i + 3]);
      }
    }
    for (int i = 5; i < 8; ++i) previous[i] = r[i];
  }
}

// Multiply-adds over tap pairs [first_pair, end_pair) of one output pixel, for
// the three channels and both halves of every lane (a: rows 0-3, b: rows 4-7).
// `low_half` and `high_half` point at the row's first value column; the pairs
// come straight from memory as the multiply-add's last operand.
#define VANDREL_CHANNEL_SUMS(c0a, c0b, c1a, c1b, c2a, c2b, weights, first_pair, end_pair) \
  for (int32_t k = first_pair; k < end_pair; ++k) {                                      \
    const Vec w = V::Set1(weights[k]);                                                   \
    const Vec* const a = low_half + 6 * k;                                               \
    const Vec* const b = high_half + 6 * k;                                              \
    c0a = V::MulAdd(c0a, w, a[0]);                                                       \
    c0b = V::MulAdd(c0b, w, b[0]);                                                       \
    c1a = V::MulAdd(c1a, w, a[1]);                                                       \
    c1b = V::MulAdd(c1b, w, b[1]);                                                       \
    c2a = V::MulAdd(c2a, w, a[2]);                                                       \
    c2b = V::MulAdd(c2b, w, b[2]);                                                       \
  }

// A run of output pixels whose taps lie in one window of value columns
// [first, end) together; the same for every block of lines, so found once.
struct HorizontalChunk {
  int32_t x0, x1;      // output pixels [x0, x1)
  int32_t first, end;  // value columns their pairs read; first >= end if none
  int32_t plain;       // 1 if a pixel of the chunk is summed the plain way
};

// How ChunkPixels sums one output pixel. It is reckoned once per pass from
// the pixel's row and chunk, because ChunkPixels runs again for every block
// of lines: reading the row's fields and working out its addresses for each
// pixel of each block kept the multiply-adds waiting on them.
enum PixelKind : int32_t {
  kPixelZero,     // no taps, or summed the plain way: the vector results are 0
  kPixelWhole,    // a row of a whole tap
  kPixelOnePair,  // every high part within two neighbouring taps (SplitRow::tap)
  kPixelRow,      // any other split row, summed from its SplitRow
};
struct PixelSums {
  const int32_t* low;  // the row's low weight pairs, its high pairs after them
  int32_t kind;        // PixelKind
  int32_t pairs;       // the row's low pairs
  int32_t column;      // the row's first value column, counted from its chunk's `first`
  int32_t at;          // kPixelWhole, kPixelOnePair: 3 * SplitRow::tap, value columns
                       // on from `column`
  int32_t high;        // kPixelOnePair: the weight pair of the high sum
};

template <class V>
PixelSums PixelSumsOf(const SplitTable& table, int32_t x, const HorizontalChunk& c) {
  const SplitRow& row = table.rows[x];
  const int32_t* const low = table.pair_weights + static_cast<size_t>(x) * 2 * table.row_pairs;
  if (row.shift == 0 || row.pairs == 0) return {low, kPixelZero, 0, 0, 0, 0};
  const int32_t column = 3 * row.first - c.first;
  if (V::kWholeTaps && row.shift == kWholeTapShift)
    return {low, kPixelWhole, row.pairs, column, 3 * row.tap, 0};
  if (row.shift == 15 && row.tap >= 0) {
    const int32_t* const high = low + table.row_pairs;
    const int32_t k = row.tap / 2;
    const uint32_t pair = row.tap % 2 == 0 ? static_cast<uint32_t>(high[k])
                                           : static_cast<uint32_t>(high[k]) >> 16 |
                                                 static_cast<uint32_t>(high[k + 1]) << 16;
    return {low, kPixelOnePair, row.pairs, column, 3 * row.tap, static_cast<int32_t>(pair)};
  }
  return {low, kPixelRow, row.pairs, column, 0, 0};
}

// Output pixels [c.x0, c.x1) of every line of the block, as three value
// columns each. The sums are plain local variables, which the compiler keeps
// in registers, in a function of its own, where it does so best. kWhole:
// the table has rows of a whole tap, and the window's columns are kept.
template <class V, bool kWhole>
__attribute__((noinline)) void ChunkPixels(const HorizontalScratch<V>& s, const SplitTable& table,
                                           const HorizontalChunk& c, const PixelSums* sums) {
  using Vec = typename V::Vec;
  // Held in locals: the stores below could otherwise alias them.
  Vec* const pairs_base = s.low_half;
  const ptrdiff_t halves = s.high_half - s.low_half;
  const PixelSums* const end = sums + c.x1;
  Vec* out = s.output;
  for (const PixelSums* p = sums + c.x0; p != end; ++p, out += 3) {
    if (p->kind == kPixelZero) {
      // Computed the plain way after the store, or 0 with no taps.
      out[0] = out[1] = out[2] = V::Zero();
      continue;
    }
    const int32_t* const low = p->low;
    const Vec* const low_half = pairs_base + p->column;
    const Vec* const high_half = low_half + halves;
    const Vec start = V::Set1(kLowSumStart);
    Vec l0a = start, l0b = start, l1a = start, l1b = start, l2a = start, l2b = start;
    VANDREL_CHANNEL_SUMS(l0a, l0b, l1a, l1b, l2a, l2b, low, 0, p->pairs)
    if (kWhole && p->kind == kPixelWhole) {
      const Vec* const whole = s.columns + (p->column + p->at);
      out[0] = JoinWhole<V>(l0a, l0b, whole[0]);
      out[1] = JoinWhole<V>(l1a, l1b, whole[1]);
      out[2] = JoinWhole<V>(l2a, l2b, whole[2]);
      continue;
    }
    if (p->kind == kPixelOnePair) {
      // Nearly every row of a reduction: every high part lies within two
      // neighbouring taps, whose pair vectors (of either parity: the window
      // pairs every column with the one three on) give the high sum in one
      // multiply-add, joined to the low sums channel by channel. A halving's
      // two large taps straddle two of the row's pairs, which took two.
      const Vec w = V::Set1(p->high);
      const Vec* const a = low_half + p->at;
      const Vec* const b = high_half + p->at;
      const auto join = [&](Vec low_sum, Vec pairs) __attribute__((always_inline)) {
        return JoinSums15<V>(low_sum, V::MulAdd(V::Zero(), w, pairs));
      };
      out[0] = V::Pack(join(l0a, a[0]), join(l0b, b[0]));
      out[1] = V::Pack(join(l1a, a[1]), join(l1b, b[1]));
      out[2] = V::Pack(join(l2a, a[2]), join(l2b, b[2]));
      continue;
    }
    const SplitRow& row = table.rows[p - sums];
    const int32_t* const high = low + table.row_pairs;
    if (kFewRegisters && row.shift == 15 && (row.high_pairs == 1 || row.high_pairs == 2)) {
      // The rest of a reduction's rows, whose high parts lie further apart
      // within one or two pairs: their products join the low sums channel
      // by channel, so that the six low sums stay in the eight registers
      // where six high sums beside them would push them out to memory.
      const int32_t k = row.high_first;
      const auto pixel = [&](auto second) __attribute__((always_inline)) {
        const auto join = [&](Vec low_sum, const Vec* half, int c) __attribute__((always_inline)) {
          Vec high_sum = V::MulAdd(V::Zero(), V::Set1(high[k]), half[6 * k + c]);
          if (second) high_sum = V::MulAdd(high_sum, V::Set1(high[k + 1]), half[6 * (k + 1) + c]);
          return JoinSums15<V>(low_sum, high_sum);
        };
        out[0] = V::Pack(join(l0a, low_half, 0), join(l0b, high_half, 0));
        out[1] = V::Pack(join(l1a, low_half, 1), join(l1b, high_half, 1));
        out[2] = V::Pack(join(l2a, low_half, 2), join(l2b, high_half, 2));
      };
      if (row.high_pairs == 1)
        pixel(std::false_type{});
      else
        pixel(std::true_type{});
      continue;
    }
    Vec h0a = V::Zero(), h0b = h0a, h1a = h0a, h1b = h0a, h2a = h0a, h2b = h0a;
    VANDREL_CHANNEL_SUMS(h0a, h0b, h1a, h1b, h2a, h2b, high, row.high_first,
                         row.high_first + row.high_pairs)
    // Rows 0-3 and 4-7 of each lane pack back into one value column.
    out[0] = JoinAndPack<V>(l0a, h0a, l0b, h0b, row.shift);
    out[1] = JoinAndPack<V>(l1a, h1a, l1b, h1b, row.shift);
    out[2] = JoinAndPack<V>(l2a, h2a, l2b, h2b, row.shift);
  }
}
#undef VANDREL_CHANNEL_SUMS

// Writes value columns [0, count) of the chunk's results into the block's
// output lines from value first_value on. rows[j][l] is line 8l + j. Whole
// groups of eight are stored as long as they end by `spill_end`: values past
// the chunk are rewritten by the next one. Only the first `lines` lines are
// written.
template <class V>
VANDREL_INLINE void StoreColumns(const HorizontalScratch<V>& s, int16_t* const (*rows)[V::kLanes],
                                 int32_t first_value, int32_t count, int32_t spill_end,
                                 int32_t lines) {
  using Vec = typename V::Vec;
  constexpr int kLines = HorizontalScratch<V>::kLines;
  for (int32_t q = 0; q < count; q += 8) {
    Vec r[8];
    for (int i = 0; i < 8; ++i) r[i] = s.output[q + i];
    Transpose8x8<V>(r);
    const int32_t at = first_value + q;
    if (lines == kLines && at + 8 <= spill_end) {
      for (int j = 0; j < 8; ++j) V::StoreLanes(rows[j], at, r[j]);
      continue;
    }
    const int32_t n = count - q < 8 && at + 8 > spill_end ? count - q : 8;
    for (int j = 0; j < 8; ++j) {
      int16_t copy[V::kLanes][8];
      int16_t* copies[V::kLanes];
      for (int l = 0; l < V::kLanes; ++l) copies[l] = copy[l];
      V::StoreLanes(copies, 0, r[j]);
      for (int l = 0; l < V::kLanes; ++l)
        if (8 * l + j < lines) std::memcpy(rows[j][l] + at, copy[l], static_cast<size_t>(n) * sizeof(int16_t));
    }
  }
}

// The window holds at least one row of any size and room to spare for the
// pixels of a chunk.
template <class V>
int32_t HorizontalWindow(const AxisPlan& plan) {
  return (3 * (plan.taps + 1) + 3 * HorizontalScratch<V>::kChunkPixels + 7) / 8 * 8;
}

// The scratch's vectors: both halves of the window, a chunk's results and
// the window's columns (which run past its end to the last group of eight).
// The pass's PixelSums and chunks follow them.
template <class V>
size_t HorizontalVectors(const AxisPlan& plan) {
  const size_t window = static_cast<size_t>(HorizontalWindow<V>(plan));
  return 2 * window + 3 * HorizontalScratch<V>::kChunkPixels + 8 +
         (HorizontalWholeTaps<V>(plan) ? window + 16 : 0);
}

// Every output pixel's PixelSums after the scratch's vectors (so that their
// pointers stay aligned), then the pass's chunks.
template <class V>
PixelSums* PixelSumsIn(const SplitTable& table, const AxisPlan& plan) {
  return reinterpret_cast<PixelSums*>(static_cast<typename V::Vec*>(table.scratch) +
                                      HorizontalVectors<V>(plan));
}

template <class V>
HorizontalChunk* ChunksOf(const SplitTable& table, const AxisPlan& plan) {
  return reinterpret_cast<HorizontalChunk*>(PixelSumsIn<V>(table, plan) + plan.pass_width);
}

// The split table, with the pass's PixelSums and chunks after the scratch's
// vectors: chunks of at most kChunkPixels pixels each, ended by one that
// starts at pass_width.
template <class V>
void* HorizontalPrepare(const AxisPlan& plan) {
  const size_t chunks = static_cast<size_t>(plan.pass_width) + 1;
  const size_t vector_bytes = HorizontalVectors<V>(plan) * sizeof(typename V::Vec);
  if (chunks > (SIZE_MAX - vector_bytes) / (sizeof(HorizontalChunk) + sizeof(PixelSums)))
    return nullptr;
  SplitTable* const table =
      NewSplitTable(plan, vector_bytes + chunks * (sizeof(HorizontalChunk) + sizeof(PixelSums)),
                    HorizontalWholeTaps<V>(plan));
  if (table == nullptr) return nullptr;
  HorizontalChunk* chunk = ChunksOf<V>(*table, plan);
  PixelSums* const sums = PixelSumsIn<V>(*table, plan);
  const int32_t window = HorizontalWindow<V>(plan);
  for (int32_t x0 = 0; x0 < plan.pass_width; ++chunk) {
    // The chunk: pixels from x0 on whose taps fit the window together.
    int32_t first = INT32_MAX, end = INT32_MIN, plain = 0;
    int32_t x1 = x0;
    for (; x1 < plan.pass_width && x1 - x0 < HorizontalScratch<V>::kChunkPixels; ++x1) {
      const SplitRow& row = table->rows[x1];
      if (row.shift == 0) plain = 1;
      if (row.shift == 0 || row.pairs == 0) continue;
      const int32_t row_first = 3 * row.first;
      const int32_t row_end = 3 * (row.first + 2 * row.pairs) - 3;
      const int32_t new_first = row_first < first ? row_first : first;
      const int32_t new_end = row_end > end ? row_end : end;
      if (new_end - new_first > window && x1 > x0) break;
      first = new_first;
      end = new_end;
    }
    *chunk = {x0, x1, first, end, plain};
    for (int32_t x = x0; x < x1; ++x) sums[x] = PixelSumsOf<V>(*table, x, *chunk);
    x0 = x1;
  }
  *chunk = {plan.pass_width, plan.pass_width, 0, 0, 0};
  return table;
}

// The pass for a table with rows of a whole tap (kWhole) or without; each
// its own function, so that a table without keeps the tighter code.
template <class V, bool kWhole>
__attribute__((noinline)) void HorizontalLinesOf(const void* prepared, const AxisPlan& plan,
                                                 const PixelTriplet* source,
                                                 PixelTriplet* destination, int32_t first_line,
                                                 int32_t end_line) {
  using Vec = typename V::Vec;
  constexpr int kLines = HorizontalScratch<V>::kLines;
  const SplitTable& table = *static_cast<const SplitTable*>(prepared);
  const int32_t window = HorizontalWindow<V>(plan);
  HorizontalScratch<V> s;
  s.low_half = static_cast<Vec*>(table.scratch);
  s.high_half = s.low_half + window;
  s.output = s.high_half + window;
  s.columns = kWhole ? s.output + 3 * HorizontalScratch<V>::kChunkPixels + 8 : nullptr;
  const HorizontalChunk* const chunks = ChunksOf<V>(table, plan);
  const PixelSums* const sums = PixelSumsIn<V>(table, plan);
  const int32_t frame_end = 3 * plan.source_extent;  // values of a line inside the frame

  for (int32_t y = first_line; y < end_line; y += kLines) {
    // A block past the last line repeats it and stores nothing there.
    const int32_t lines = end_line - y < kLines ? end_line - y : kLines;
    const int16_t* in[8][V::kLanes];
    int16_t* outs[8][V::kLanes];
    for (int i = 0; i < kLines; ++i) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(y + (i < lines ? i : 0)) * plan.line_stride;
      in[i % 8][i / 8] = reinterpret_cast<const int16_t*>(source + at);
      outs[i % 8][i / 8] = reinterpret_cast<int16_t*>(destination + at);
    }
    for (const HorizontalChunk* c = chunks; c->x0 < plan.pass_width; ++c) {
      // The lines the chunk's results go to, asked for while it computes
      // them, so that the stores need not wait for their cache lines.
      for (int i = 0; i < lines; ++i)
        for (int32_t at = 3 * c->x0; at < 3 * c->x1; at += 32)
          __builtin_prefetch(outs[i % 8][i / 8] + at, 1);
      if (c->first < c->end) PairColumns<V, kWhole>(s, in, c->first, c->end, frame_end);
      ChunkPixels<V, kWhole>(s, table, *c, sums);
      // Past the last pixel nothing may be written.
      const int32_t spill_end = c->x1 < plan.pass_width ? 3 * plan.pass_width : 3 * c->x1;
      StoreColumns<V>(s, outs, 3 * c->x0, 3 * (c->x1 - c->x0), spill_end, lines);
      if (c->plain == 0) continue;
      for (int32_t x = c->x0; x < c->x1; ++x) {
        if (table.rows[x].shift != 0) continue;
        for (int i = 0; i < lines; ++i)
          HorizontalPixelScalar(plan, source + static_cast<ptrdiff_t>(y + i) * plan.line_stride,
                                destination + static_cast<ptrdiff_t>(y + i) * plan.line_stride, x);
      }
    }
  }
}

template <class V>
void HorizontalLines(const void* prepared, const AxisPlan& plan, const PixelTriplet* source,
                     PixelTriplet* destination, int32_t first_line, int32_t end_line) {
  if (HorizontalWholeTaps<V>(plan))
    HorizontalLinesOf<V, V::kWholeTaps>(prepared, plan, source, destination, first_line, end_line);
  else
    HorizontalLinesOf<V, false>(prepared, plan, source, destination, first_line, end_line);
}

// ---------------------------------------------------------------------------
// Vertical pass. All values of an output line share one table row.

// Values [v, v + kVectors * kValues) of kRows output lines whose rows read the
// same tap pairs (the same `first` and `pairs`): two source lines of a tap
// pair interleaved into int32 pairs (values 0-3 and 4-7 of each lane in two
// vectors, which pack back in order) and multiplied by each row's broadcast
// weight pair. The pairs with high parts reuse the interleaved values; they
// are summed over [high_first, high_end), which holds every row's high pairs
// (a high weight pair outside a row's own is 0 and adds nothing). Each sum
// is a chain of dependent multiply-adds; kVectors * kRows of them side by
// side keep the multipliers busy while each waits for its last result. The
// weight pairs come broadcast, one vector each, so that the multiply-adds
// read them from memory and no register holds them. Bit r of kWhole marks
// row r as a row of a whole tap, which has no high sums. kPairs, where not
// 0, is the rows' count of tap pairs, and the pairs are unrolled: one
// straight run a step, with no loop to set up for each range of pairs,
// which in the shapes for eight registers cost about as much as the sums
// (their bounds wait in memory).
template <class V, int kRows, unsigned kWhole, int kVectors, int kPairs = 0>
VANDREL_INLINE void VerticalStep(const SplitRow* const* rows, const typename V::Vec* const* low,
                                 const typename V::Vec* const* high, int32_t high_first,
                                 int32_t high_end, const int16_t* const* first_lines,
                                 const int16_t* const* second_lines,
                                 const int16_t* const* whole_lines, int32_t v,
                                 int16_t* const* out) {
  using Vec = typename V::Vec;
  constexpr int kValues = 8 * V::kLanes;
  Vec lows[kRows][kVectors][2], highs[kRows][kVectors][2];
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 8
    for (int i = 0; i < kVectors; ++i) {
      lows[r][i][0] = lows[r][i][1] = V::Set1(kLowSumStart);
      highs[r][i][0] = highs[r][i][1] = V::Zero();
    }
  auto pair_step = [&](int32_t k, bool with_high) __attribute__((always_inline)) {
#pragma GCC unroll 8
    for (int i = 0; i < kVectors; ++i) {
      const Vec a = V::Load(first_lines[k] + v + i * kValues);
      const Vec b = V::Load(second_lines[k] + v + i * kValues);
      const Vec pa = V::UnpackLo16(a, b), pb = V::UnpackHi16(a, b);
#pragma GCC unroll 8
      for (int r = 0; r < kRows; ++r) {
        lows[r][i][0] = V::MulAdd(lows[r][i][0], pa, low[r][k]);
        lows[r][i][1] = V::MulAdd(lows[r][i][1], pb, low[r][k]);
        if (!with_high || (kWhole >> r & 1) != 0) continue;
        highs[r][i][0] = V::MulAdd(highs[r][i][0], pa, high[r][k]);
        highs[r][i][1] = V::MulAdd(highs[r][i][1], pb, high[r][k]);
      }
    }
  };
  if (kPairs > 0) {
#pragma GCC unroll 16
    for (int32_t k = 0; k < kPairs; ++k) pair_step(k, k >= high_first && k < high_end);
  } else {
    const int32_t pairs = rows[0]->pairs;
    int32_t k = 0;
    for (; k < high_first; ++k) pair_step(k, false);
    for (; k < high_end; ++k) pair_step(k, true);
    for (; k < pairs; ++k) pair_step(k, false);
  }
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 8
    for (int i = 0; i < kVectors; ++i)
      V::Store(out[r] + v + i * kValues,
               (kWhole >> r & 1) != 0
                   ? JoinWhole<V>(lows[r][i][0], lows[r][i][1],
                                  V::Load(whole_lines[r] + v + i * kValues))
                   : JoinAndPack<V>(lows[r][i][0], highs[r][i][0], lows[r][i][1],
                                    highs[r][i][1], rows[r]->shift));
}

// Output lines y and y + 1 are summed together when their rows read the same
// tap pairs, as in most neighbouring lines of an enlargement: each pair of
// source lines is then loaded and interleaved once for both. In the shapes
// for eight vector registers only when both rows have a whole tap: their
// four low sums, the two lines' values and one product fit the eight
// registers, where two rows' high sums would not.
inline bool VerticalLinePairs(unsigned wholes) {
  return !kFewRegisters || wholes == 3;
}

// The vertical pass's scratch: the weight pairs of up to two rows,
// broadcast, and the source lines of their tap pairs.
template <class V>
void* VerticalPrepare(const AxisPlan& plan) {
  const size_t row_pairs = static_cast<size_t>(plan.taps + 1) / 2;
  // Only an enlargement's table takes rows of a whole tap: most of its rows
  // are such rows, where a reduction has few or none (a mild one's measured
  // no faster), and the reduction's code stays as tight as without them.
  return NewSplitTable(plan, 2 * row_pairs * (2 * sizeof(typename V::Vec) + sizeof(const int16_t*)),
                       V::kWholeTaps && plan.scale >= 1);
}

// Output lines [y, y + kRows) along a whole line of values, all rows split
// (shift not 0) and reading the same tap pairs; bit r of kWhole marks row r
// as a row of a whole tap, whose tap's line is whole_lines[r]. The stores are
// aligned as the first line needs; the others' lines start as far from a
// vector boundary where the line stride is a whole number of vectors.
template <class V, int kRows, unsigned kWhole, bool kAhead = false, int kPairs = 0>
VANDREL_INLINE void VerticalLineValues(const SplitRow* const* rows,
                                       const typename V::Vec* const* low,
                                       const typename V::Vec* const* high,
                                       const int16_t* const* first_lines,
                                       const int16_t* const* second_lines,
                                       const int16_t* const* whole_lines, int32_t values,
                                       int16_t* const* out, const int16_t* const* ahead = nullptr,
                                       int32_t ahead_lines = 0) {
  using Vec = typename V::Vec;
  constexpr int kValues = 8 * V::kLanes;
  constexpr int kStep = kFewRegisters ? 1 : V::kVerticalVectors / kRows;
  static_assert(kStep >= 1, "a step holds at least one vector of each line");
  int32_t high_first = rows[0]->high_first;
  int32_t high_end = rows[0]->high_first + rows[0]->high_pairs;
  for (int r = 1; r < kRows; ++r) {
    if (rows[r]->high_pairs == 0) continue;
    const int32_t end = rows[r]->high_first + rows[r]->high_pairs;
    if (high_end == high_first) {
      high_first = rows[r]->high_first;
      high_end = end;
      continue;
    }
    if (rows[r]->high_first < high_first) high_first = rows[r]->high_first;
    if (end > high_end) high_end = end;
  }
  // Stores that straddle cache lines cost twice: where the line does not
  // start on a vector boundary, the first vector is stored unaligned and
  // the rest from the next boundary on (the values in between twice, alike).
  int32_t v = 0;
  const size_t misaligned = reinterpret_cast<uintptr_t>(out[0]) % sizeof(Vec);
  if (misaligned != 0 && values >= kValues) {
    VerticalStep<V, kRows, kWhole, 1>(rows, low, high, high_first, high_end, first_lines,
                                      second_lines, whole_lines, 0, out);
    v = static_cast<int32_t>((sizeof(Vec) - misaligned) / sizeof(int16_t));
  }
  for (; v + kStep * kValues <= values; v += kStep * kValues) {
    if (kAhead)
      for (int32_t j = 0; j < ahead_lines; ++j) __builtin_prefetch(ahead[j] + v);
    VerticalStep<V, kRows, kWhole, kStep, kPairs>(rows, low, high, high_first, high_end,
                                                  first_lines, second_lines, whole_lines, v, out);
  }
  for (; v + kValues <= values; v += kValues)
    VerticalStep<V, kRows, kWhole, 1>(rows, low, high, high_first, high_end, first_lines,
                                      second_lines, whole_lines, v, out);
  // The values left over end the line with one more vector, which writes
  // some of the values before them a second time, alike.
  if (v < values && values >= kValues)
    VerticalStep<V, kRows, kWhole, 1>(rows, low, high, high_first, high_end, first_lines,
                                      second_lines, whole_lines, values - kValues, out);
}

// Two lines apart from the one-line loop, which keeps its own code as tight
// as without them. The rows' pointers come as values and go into arrays of
// its own, which the compiler sees through.
template <class V, unsigned kWhole, int kPairs = 0>
__attribute__((noinline)) void VerticalLinePair(const SplitRow* row0, const SplitRow* row1,
                                                const typename V::Vec* weights0,
                                                const typename V::Vec* weights1, size_t row_pairs,
                                                const int16_t* const* first_lines,
                                                const int16_t* const* second_lines,
                                                const int16_t* whole0, const int16_t* whole1,
                                                int32_t values, int16_t* out0, int16_t* out1) {
  const SplitRow* const rows[2] = {row0, row1};
  const typename V::Vec* const low[2] = {weights0, weights1};
  const typename V::Vec* const high[2] = {weights0 + row_pairs, weights1 + row_pairs};
  const int16_t* const whole[2] = {whole0, whole1};
  int16_t* const out[2] = {out0, out1};
  VerticalLineValues<V, 2, kWhole, false, kPairs>(rows, low, high, first_lines, second_lines, whole,
                                                  values, out);
}

// Calls f(pairs) with the row's tap pairs as a constant where `unroll` asks
// for them unrolled (VerticalStep) and there are at most eight, else with 0.
template <class F>
VANDREL_INLINE void WithPairs(bool unroll, int32_t pairs, F&& f) {
  if (unroll) {
    switch (pairs) {
      case 2: return f(std::integral_constant<int, 2>{});
      case 3: return f(std::integral_constant<int, 3>{});
      case 4: return f(std::integral_constant<int, 4>{});
      case 5: return f(std::integral_constant<int, 5>{});
      case 6: return f(std::integral_constant<int, 6>{});
      case 7: return f(std::integral_constant<int, 7>{});
      case 8: return f(std::integral_constant<int, 8>{});
      default: break;
    }
  }
  f(std::integral_constant<int, 0>{});
}

// The two-line kernel for rows of a whole tap by `wholes` (bit r for row r),
// with the pairs unrolled where `unroll` asks and a row has a whole tap.
// Pairs where only one of the two has one took most of a 2.25x
// enlargement's vertical pass in a profile; unrolling them measured 5-10%
// faster on the vertical pass at every level (AMD EPYC). Two rows without
// are a reduction's, left as they were.
template <class V>
VANDREL_INLINE auto LinePairKernel(unsigned wholes, bool unroll, int32_t pairs) {
  if constexpr (!V::kWholeTaps) return VerticalLinePair<V, 0>;
  auto kernel = VerticalLinePair<V, 0>;
  WithPairs(unroll && wholes != 0, pairs, [&](auto unrolled) __attribute__((always_inline)) {
    kernel = wholes == 0   ? VerticalLinePair<V, 0>
             : wholes == 1 ? VerticalLinePair<V, 1, unrolled>
             : wholes == 2 ? VerticalLinePair<V, 2, unrolled>
                           : VerticalLinePair<V, 3, unrolled>;
  });
  return kernel;
}

template <class V>
void VerticalLines(const void* prepared, const AxisPlan& plan, const PixelTriplet* source,
                   PixelTriplet* destination, int32_t first_line, int32_t end_line) {
  using Vec = typename V::Vec;
  constexpr int kValues = 8 * V::kLanes;
  const SplitTable& table = *static_cast<const SplitTable*>(prepared);
  const size_t row_pairs = static_cast<size_t>(table.row_pairs);
  // Each row's weight pairs, broadcast: low pairs, then high pairs.
  Vec* const row_vectors[2] = {static_cast<Vec*>(table.scratch),
                               static_cast<Vec*>(table.scratch) + 2 * row_pairs};
  const int16_t** const first_lines = reinterpret_cast<const int16_t**>(row_vectors[1] + 2 * row_pairs);
  const int16_t** const second_lines = first_lines + row_pairs;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(plan.line_stride) * 3;  // in values
  const int16_t* const source_values = reinterpret_cast<const int16_t*>(source);
  const int32_t values = 3 * plan.pass_width;

  auto broadcast = [&](int32_t y, Vec* vectors) {
    const int32_t* const low = table.pair_weights + static_cast<size_t>(y) * 2 * table.row_pairs;
    const int32_t* const high = low + table.row_pairs;
    for (int32_t k = 0; k < table.rows[y].pairs; ++k) {
      vectors[k] = V::Set1(low[k]);
      vectors[row_pairs + k] = V::Set1(high[k]);
    }
  };
  auto out_line = [&](int32_t y) {
    return reinterpret_cast<int16_t*>(destination + y * plan.line_stride);
  };
  auto is_whole = [](const SplitRow& row) { return V::kWholeTaps && row.shift == kWholeTapShift; };
  // The source line of a row's whole tap; null for other rows.
  auto whole_line = [&](const SplitRow& row) -> const int16_t* {
    return is_whole(row) ? source_values + (row.first + row.tap) * stride : nullptr;
  };

  // A reduction reads each source line for few output lines, from memory
  // where the pass runs whole: the lines the next output line adds are asked
  // for while this one is summed. (In bands they are still in the caches,
  // and asking measured slower.)
  const bool reduction = V::kWholeVerticalPass && plan.scale < 1;
  // Unrolled pairs measured 10-25% faster in the shapes for eight registers,
  // and a few per cent in enlargements with rows of a whole tap; elsewhere
  // no faster.
  const bool unroll = kFewRegisters || (V::kWholeTaps && plan.scale >= 1);
  constexpr int32_t kMaxAhead = 4;
  for (int32_t y = first_line; y < end_line; ++y) {
    const SplitRow& row = table.rows[y];
    if (row.shift == 0) {
      VerticalValuesScalar(plan, source, destination, y, 0, values);
      continue;
    }
    for (int32_t k = 0; k < row.pairs; ++k) {
      // With an odd count of in-frame taps the last pair's second line lies
      // on the frame's end and weighs 0; the first line stands in for it.
      const int32_t a = row.first + 2 * k;
      const int32_t b = a + 1 < plan.source_extent ? a + 1 : a;
      first_lines[k] = source_values + a * stride;
      second_lines[k] = source_values + b * stride;
    }
    broadcast(y, row_vectors[0]);
    const SplitRow* const next = y + 1 < end_line ? &table.rows[y + 1] : nullptr;
    const unsigned wholes =
        next == nullptr ? 0u : (is_whole(row) ? 1u : 0u) | (is_whole(*next) ? 2u : 0u);
    if (VerticalLinePairs(wholes) && values >= kValues && next != nullptr && next->shift != 0 &&
        next->first == row.first && next->pairs == row.pairs) {
      broadcast(y + 1, row_vectors[1]);
      const auto pair = LinePairKernel<V>(wholes, unroll, row.pairs);
      pair(&row, next, row_vectors[0], row_vectors[1], row_pairs, first_lines, second_lines,
           whole_line(row), whole_line(*next), values, out_line(y), out_line(y + 1));
      ++y;
      continue;
    }
    const SplitRow* const rows[1] = {&row};
    const Vec* const low[1] = {row_vectors[0]};
    const Vec* const high[1] = {row_vectors[0] + row_pairs};
    const int16_t* const whole[1] = {whole_line(row)};
    int16_t* const out[1] = {out_line(y)};
    if (values < kValues) {
      VerticalValuesScalar(plan, source, destination, y, 0, values);
    } else if (reduction && next != nullptr) {
      // The source lines the next row reads and this one does not.
      const int32_t from = row.first + 2 * row.pairs > next->first ? row.first + 2 * row.pairs
                                                                   : next->first;
      int32_t to = next->first + 2 * next->pairs;
      if (to > plan.source_extent) to = plan.source_extent;
      if (to - from > kMaxAhead) to = from + kMaxAhead;
      const int16_t* ahead[kMaxAhead];
      for (int32_t line = from; line < to; ++line) ahead[line - from] = source_values + line * stride;
      // (No row of a reduction's table has a whole tap: VerticalPrepare.)
      const int32_t ahead_lines = to > from ? to - from : 0;
      WithPairs(unroll, row.pairs, [&](auto pairs) __attribute__((always_inline)) {
        VerticalLineValues<V, 1, 0, true, pairs>(rows, low, high, first_lines, second_lines, whole,
                                                 values, out, ahead, ahead_lines);
      });
    } else {
      WithPairs(unroll, row.pairs, [&](auto pairs) __attribute__((always_inline)) {
        if (is_whole(row))
          VerticalLineValues<V, 1, 1, false, pairs>(rows, low, high, first_lines, second_lines,
                                                    whole, values, out);
        else
          VerticalLineValues<V, 1, 0, false, pairs>(rows, low, high, first_lines, second_lines,
                                                    whole, values, out);
      });
    }
  }
}

}  // namespace simd
}  // namespace vandrel

#undef VANDREL_INLINE
