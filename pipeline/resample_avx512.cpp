// The passes for AVX-512 (F, BW, VL and VNNI); vpdpwssd multiplies and adds
// in one step. The vertical pass is the common one with four 128-bit lanes per
// vector; the horizontal pass has its own, below.
#include <immintrin.h>

#include <cstdint>

// GCC 12 warns about the undefined vectors inside its own AVX-512 intrinsics
// (its bug 105593); nothing here reads an uninitialised value. Clang neither
// warns nor knows the first group. Popped at the end of the file.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "pipeline/aligned_pieces.h"
#include "pipeline/resample_simd.h"

namespace vandrel {

namespace {

struct Avx512 {
  using Vec = __m512i;
  static constexpr int kVerticalVectors = 4;
  static constexpr bool kWholeVerticalPass = false;
  // vpdpwssd adds the high sums in the same step; rows of a whole tap
  // measured no faster here, except in the shapes for eight registers, where
  // they let two lines be summed at once (resample_simd.h).
  static constexpr bool kWholeTaps = simd::kFewRegisters;
  static constexpr int kLanes = 4;
  static Vec Zero() { return _mm512_setzero_si512(); }
  static Vec Set1(int32_t v) { return _mm512_set1_epi32(v); }
  static Vec Load(const int16_t* p) { return _mm512_loadu_si512(p); }
  static void Store(int16_t* p, Vec v) { _mm512_storeu_si512(p, v); }
  static __m128i Load128(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Vec LoadLanes(const int16_t* const* p, ptrdiff_t i) {
    Vec v = _mm512_castsi128_si512(Load128(p[0] + i));
    v = _mm512_inserti32x4(v, Load128(p[1] + i), 1);
    v = _mm512_inserti32x4(v, Load128(p[2] + i), 2);
    return _mm512_inserti32x4(v, Load128(p[3] + i), 3);
  }
  static void StoreLanes(int16_t* const* p, ptrdiff_t i, Vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[0] + i), _mm512_castsi512_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[1] + i), _mm512_extracti32x4_epi32(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[2] + i), _mm512_extracti32x4_epi32(v, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[3] + i), _mm512_extracti32x4_epi32(v, 3));
  }
  static Vec UnpackLo16(Vec a, Vec b) { return _mm512_unpacklo_epi16(a, b); }
  static Vec UnpackHi16(Vec a, Vec b) { return _mm512_unpackhi_epi16(a, b); }
  static Vec UnpackLo32(Vec a, Vec b) { return _mm512_unpacklo_epi32(a, b); }
  static Vec UnpackHi32(Vec a, Vec b) { return _mm512_unpackhi_epi32(a, b); }
  static Vec UnpackLo64(Vec a, Vec b) { return _mm512_unpacklo_epi64(a, b); }
  static Vec UnpackHi64(Vec a, Vec b) { return _mm512_unpackhi_epi64(a, b); }
  // vpdpwssd written out: with the intrinsic, GCC 12 copies every sum to a
  // new register around each multiply-add in the loops below.
  static Vec MulAdd(Vec sum, Vec a, Vec b) {
    __asm__("vpdpwssd %[b], %[a], %[sum]" : [sum] "+v"(sum) : [a] "v"(a), [b] "vm"(b));
    return sum;
  }
  static Vec Add(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
  static Vec And(Vec a, Vec b) { return _mm512_and_si512(a, b); }
  static Vec ShiftLeft(Vec v, int32_t n) { return _mm512_sll_epi32(v, _mm_cvtsi32_si128(n)); }
  static Vec ShiftRight(Vec v, int32_t n) { return _mm512_sra_epi32(v, _mm_cvtsi32_si128(n)); }
  // Each int32 lane by its own count.
  static Vec Sub(Vec a, Vec b) { return _mm512_sub_epi32(a, b); }
  static Vec ShiftLeft(Vec v, Vec n) { return _mm512_sllv_epi32(v, n); }
  static Vec ShiftRight(Vec v, Vec n) { return _mm512_srav_epi32(v, n); }
  template <int n>
  static Vec ShiftLeftBy(Vec v) { return _mm512_slli_epi32(v, n); }
  template <int n>
  static Vec ShiftRightBy(Vec v) { return _mm512_srai_epi32(v, n); }
  static Vec Pack(Vec a, Vec b) { return _mm512_packs_epi32(a, b); }
  static Vec AddSaturating16(Vec a, Vec b) { return _mm512_adds_epi16(a, b); }
};

// ---------------------------------------------------------------------------
// Horizontal pass. Up to five output pixels of one line per vector: lane
// 3j + c holds channel c of pixel j as an int32, lane 15 is unused. For
// tap pair k, vpermb picks each lane's two values (taps 2k and 2k + 1 of
// its pixel and channel) from 32 values of the line that start at the
// group's first pixel plus 2k, and vpdpwssd multiplies them with the lane's
// own weight pair. No transposition, and the results pack straight into the
// line's order. Eight lines go through each group together.

// Output pixels whose first taps lie within 8 pixels of the group's first
// fit one vector: a lane reads values up to 3 * 8 + 5 of the window's 32.
// (vpermb picks from one 64-byte vector in one cycle; the two-vector forms,
// with twice the reach, took two on the processors measured.)
constexpr int32_t kGroupPixels = 5;
constexpr int32_t kGroupReach = 8;

struct PixelGroup {
  int32_t x;           // first output pixel
  int32_t pixels;      // output pixels, 1 to 5; 0 for a pixel summed the plain way
  int32_t first;       // source pixel that the group's windows start from, at pair 0
  int32_t pairs;       // tap pairs summed: the most that a pixel of the group has
  int32_t high_first;  // pairs [high_first, high_first + high_pairs) have high parts
  int32_t high_pairs;
  int32_t shift;       // 15 when every pixel's split is 15, else 0: per-lane shifts
  int32_t vectors_at;  // in `vectors`: index pairs, lane shifts, pairs low weight
                       // vectors, then high_pairs high weight vectors
};

// The groups of one pass and their vectors, in one allocation that starts
// with this record.
struct PixelGroups {
  PixelGroup* groups;
  __m512i* vectors;
  int32_t count;
  char* block;
};

// The group that starts at output pixel x, its vectors not yet placed.
PixelGroup GroupAt(const SplitTable& table, int32_t pass_width, int32_t x) {
  PixelGroup g = {x, 0, table.rows[x].first, 0, 0, 0, 15, 0};
  if (table.rows[x].shift == 0) return g;  // no split fits: the plain way
  int32_t high_end = 0;
  g.high_first = INT32_MAX;
  while (g.pixels < kGroupPixels && x + g.pixels < pass_width) {
    const SplitRow& row = table.rows[x + g.pixels];
    if (row.shift == 0 || row.first < g.first || row.first - g.first > kGroupReach) break;
    if (row.pairs > g.pairs) g.pairs = row.pairs;
    if (row.high_pairs > 0) {
      if (row.high_first < g.high_first) g.high_first = row.high_first;
      if (row.high_first + row.high_pairs > high_end) high_end = row.high_first + row.high_pairs;
    }
    if (row.shift != 15) g.shift = 0;
    ++g.pixels;
  }
  if (high_end == 0) g.high_first = 0;
  g.high_pairs = high_end - g.high_first;
  return g;
}

int32_t VectorsOf(const PixelGroup& g) { return g.pixels == 0 ? 0 : 2 + g.pairs + g.high_pairs; }

// The index, shift and weight vectors of group g.
void FillGroup(const SplitTable& table, const PixelGroup& g, __m512i* v) {
  alignas(64) uint8_t index[64] = {};
  alignas(64) int32_t shifts[16];
  alignas(64) int32_t weights[16];
  for (int32_t lane = 0; lane < 16; ++lane) shifts[lane] = 15;
  for (int32_t j = 0; j < g.pixels; ++j)
    for (int32_t c = 0; c < 3; ++c) {
      // Byte indices of the lane's two values: taps 2k and 2k + 1 lie
      // three values apart.
      const int32_t at = 2 * (3 * (table.rows[g.x + j].first - g.first) + c);
      index[4 * (3 * j + c) + 0] = static_cast<uint8_t>(at);
      index[4 * (3 * j + c) + 1] = static_cast<uint8_t>(at + 1);
      index[4 * (3 * j + c) + 2] = static_cast<uint8_t>(at + 6);
      index[4 * (3 * j + c) + 3] = static_cast<uint8_t>(at + 7);
      shifts[3 * j + c] = table.rows[g.x + j].shift;
    }
  v[0] = _mm512_load_si512(index);
  v[1] = _mm512_load_si512(shifts);
  for (int32_t part = 0; part < 2; ++part) {
    const int32_t first_pair = part == 0 ? 0 : g.high_first;
    const int32_t pairs = part == 0 ? g.pairs : g.high_pairs;
    for (int32_t k = 0; k < pairs; ++k) {
      for (int32_t lane = 0; lane < 16; ++lane) weights[lane] = 0;
      for (int32_t j = 0; j < g.pixels; ++j) {
        // A pixel's pair weights are 0 past its own pairs.
        const int32_t* const low = table.pair_weights + static_cast<size_t>(g.x + j) * 2 * table.row_pairs;
        const int32_t w = (part == 0 ? low : low + table.row_pairs)[first_pair + k];
        for (int32_t c = 0; c < 3; ++c) weights[3 * j + c] = w;
      }
      v[2 + (part == 0 ? 0 : g.pairs) + k] = _mm512_load_si512(weights);
    }
  }
}

// Groups the pass's output pixels. Null when the memory cannot be had.
PixelGroups* BuildGroups(const SplitTable& table, int32_t pass_width) {
  int32_t count = 0;
  size_t vectors = 0;
  for (int32_t x = 0; x < pass_width; ++count) {
    const PixelGroup g = GroupAt(table, pass_width, x);
    vectors += VectorsOf(g);
    x += g.pixels == 0 ? 1 : g.pixels;
  }
  const size_t bytes[] = {sizeof(PixelGroups), vectors * sizeof(__m512i),
                          static_cast<size_t>(count) * sizeof(PixelGroup)};
  void* pieces[3];
  char* const block = AllocatePieces(bytes, 3, pieces);
  if (block == nullptr) return nullptr;
  PixelGroups* const out = static_cast<PixelGroups*>(pieces[0]);
  out->block = block;
  out->vectors = static_cast<__m512i*>(pieces[1]);
  out->groups = static_cast<PixelGroup*>(pieces[2]);
  out->count = count;
  int32_t at = 0;
  count = 0;
  for (int32_t x = 0; x < pass_width; ++count) {
    PixelGroup& g = out->groups[count];
    g = GroupAt(table, pass_width, x);
    g.vectors_at = at;
    if (g.pixels != 0) FillGroup(table, g, out->vectors + at);
    at += VectorsOf(g);
    x += g.pixels == 0 ? 1 : g.pixels;
  }
  return out;
}

// 32 values of a line from `start` on; values at or past `end`, the frame's
// last pixel, read as 0 and are not touched.
inline __m512i LoadWindow(const int16_t* line, int32_t start, int32_t end) {
  const int32_t left = end - start;
  if (left >= 32) return _mm512_loadu_si512(line + start);
  if (left <= 0) return _mm512_setzero_si512();
  return _mm512_maskz_loadu_epi16((__mmask32{1} << left) - 1, line + start);
}

// One group on kLines lines at once: the lines' sums are independent chains
// of multiply-adds, which keeps the multiplier busy while each one waits.
// kInside: every window of the group lies inside the frame. With eight
// registers (32-bit x86) the lines' high sums come after their low sums,
// one line at a time, so that four lines' low sums fit beside the index
// and one product: two lines' chains left the multiplier waiting on each
// result. The high sums are the same products, added in the same order.
template <int kLines, bool kInside>
void GroupLines(const PixelGroup& g, const __m512i* v, const int16_t* const* lines, int32_t end,
                int16_t* const* outs) {
  const __m512i index = v[0];
  const __m512i* const low = v + 2;
  const __m512i* const high = low + g.pairs - g.high_first;
  __m512i low_sums[kLines], high_sums[kLines];
#pragma GCC unroll 8
  for (int i = 0; i < kLines; ++i) {
    low_sums[i] = _mm512_set1_epi32(kLowSumStart);
    high_sums[i] = _mm512_setzero_si512();
  }
  auto pair_step = [&](int32_t k, bool with_high) __attribute__((always_inline)) {
    const int32_t start = 3 * (g.first + 2 * k);
#pragma GCC unroll 8
    for (int i = 0; i < kLines; ++i) {
      const __m512i window = kInside ? _mm512_loadu_si512(lines[i] + start) : LoadWindow(lines[i], start, end);
      const __m512i pairs = _mm512_permutexvar_epi8(index, window);
      low_sums[i] = Avx512::MulAdd(low_sums[i], pairs, low[k]);
      if (with_high) high_sums[i] = Avx512::MulAdd(high_sums[i], pairs, high[k]);
    }
  };
  const int32_t high_end = g.high_first + g.high_pairs;
  if (simd::kFewRegisters) {
    for (int32_t k = 0; k < g.pairs; ++k) pair_step(k, false);
  } else {
    int32_t k = 0;
    for (; k < g.high_first; ++k) pair_step(k, false);
    for (; k < high_end; ++k) pair_step(k, true);
    for (; k < g.pairs; ++k) pair_step(k, false);
  }
  const __mmask16 values = static_cast<__mmask16>((1u << (3 * g.pixels)) - 1);
#pragma GCC unroll 8
  for (int i = 0; i < kLines; ++i) {
    if (simd::kFewRegisters)
      for (int32_t k = g.high_first; k < high_end; ++k) {
        const int32_t start = 3 * (g.first + 2 * k);
        const __m512i window = kInside ? _mm512_loadu_si512(lines[i] + start) : LoadWindow(lines[i], start, end);
        high_sums[i] = Avx512::MulAdd(high_sums[i], _mm512_permutexvar_epi8(index, window), high[k]);
      }
    const __m512i joined = g.shift == 15 ? simd::JoinSums15<Avx512>(low_sums[i], high_sums[i])
                                         : simd::JoinSums<Avx512>(low_sums[i], high_sums[i], v[1]);
    _mm256_mask_storeu_epi16(outs[i] + 3 * g.x, values, _mm512_cvtsepi32_epi16(joined));
  }
}

// How far ahead of a group's first output value its lines are prefetched
// for writing, in values: the next cache line or two.
constexpr int32_t kOutputAhead = 64;

// Inlined into the pass, where the groups' fields stay in registers.
template <int kLines>
inline __attribute__((always_inline)) void GroupPass(const AxisPlan& plan,
                                                     const PixelGroups& groups,
                                                     const PixelTriplet* source,
                                                     PixelTriplet* destination, int32_t y) {
  const int16_t* lines[kLines];
  int16_t* outs[kLines];
  for (int i = 0; i < kLines; ++i) {
    lines[i] = reinterpret_cast<const int16_t*>(source + static_cast<ptrdiff_t>(y + i) * plan.line_stride);
    outs[i] = reinterpret_cast<int16_t*>(destination + static_cast<ptrdiff_t>(y + i) * plan.line_stride);
  }
  const int32_t end = 3 * plan.source_extent;
  for (int32_t n = 0; n < groups.count; ++n) {
    const PixelGroup& g = groups.groups[n];
    // As the SSE2 and AVX2 blocks do: each line's source ahead of the
    // group, and its output just ahead, for writing. The addresses are
    // reckoned as integers, as they may lie past the frame.
    const uintptr_t read_at = 2 * static_cast<uintptr_t>(3 * g.first + simd::kPrefetchValues);
    const uintptr_t write_at = 2 * static_cast<uintptr_t>(3 * g.x + kOutputAhead);
    for (int i = 0; i < kLines; ++i) {
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(lines[i]) + read_at));
      __builtin_prefetch(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(outs[i]) + write_at), 1);
    }
    if (g.pixels != 0) {
      const __m512i* const v = groups.vectors + g.vectors_at;
      if (3 * (g.first + 2 * g.pairs) + 26 <= end) {  // the last window's 32 values
        GroupLines<kLines, true>(g, v, lines, end, outs);
      } else {
        GroupLines<kLines, false>(g, v, lines, end, outs);
      }
      continue;
    }
    for (int i = 0; i < kLines; ++i)
      HorizontalPixelScalar(plan, source + static_cast<ptrdiff_t>(y + i) * plan.line_stride,
                            destination + static_cast<ptrdiff_t>(y + i) * plan.line_stride, g.x);
  }
}

void* HorizontalPrepare(const AxisPlan& plan) {
  SplitTable table;
  if (!BuildSplitTable(plan, 0, false, &table)) return nullptr;
  PixelGroups* const groups = BuildGroups(table, plan.pass_width);
  ReleaseSplitTable(&table);
  return groups;
}

void HorizontalLines(const void* prepared, const AxisPlan& plan, const PixelTriplet* source,
                     PixelTriplet* destination, int32_t first_line, int32_t end_line) {
  const PixelGroups& groups = *static_cast<const PixelGroups*>(prepared);
  // Two sums per line: with 32 registers eight lines keep theirs in
  // registers; with eight (32-bit x86) four lines keep their low sums,
  // their high sums coming after them (GroupLines).
  constexpr int kBlockLines = simd::kFewRegisters ? 4 : 8;
  int32_t y = first_line;
  for (; y + kBlockLines <= end_line; y += kBlockLines)
    GroupPass<kBlockLines>(plan, groups, source, destination, y);
  for (; y < end_line; ++y) GroupPass<1>(plan, groups, source, destination, y);
}

void ReleaseGroups(void* prepared) { delete[] static_cast<PixelGroups*>(prepared)->block; }

}  // namespace

const LineKernel kHorizontalLinesAvx512 = {HorizontalPrepare, HorizontalLines, ReleaseGroups};
const LineKernel kVerticalLinesAvx512 = {simd::VerticalPrepare<Avx512>, simd::VerticalLines<Avx512>,
                                         DeleteSplitTable, Avx512::kWholeVerticalPass};

bool HorizontalKernelAvx512(const AxisPlan& plan, const PixelTriplet* source,
                            PixelTriplet* destination) {
  return RunLineKernel(kHorizontalLinesAvx512, plan, source, destination);
}

bool VerticalKernelAvx512(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination) {
  return RunLineKernel(kVerticalLinesAvx512, plan, source, destination);
}

}  // namespace vandrel

#pragma GCC diagnostic pop
