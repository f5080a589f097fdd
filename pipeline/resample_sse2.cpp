// The passes for SSE2, which every processor that runs the 32-bit plug-in
// has: one 128-bit lane per vector, blocks of eight lines.
#include <emmintrin.h>

#include "pipeline/resample_simd.h"

namespace vandrel {

namespace {

// Gives the shared simd templates their SSE2 operations: a vector holds eight int16 or four int32
// values, and kLanes of 1 means one line pointer per load or store.
struct Sse2 {
  using Vec = __m128i;
  static constexpr int kVerticalVectors = 2;
  static constexpr bool kWholeVerticalPass = true;
  static constexpr bool kWholeTaps = true;
  static constexpr int kLanes = 1;
  static Vec Zero() { return _mm_setzero_si128(); }
  static Vec Set1(int32_t v) { return _mm_set1_epi32(v); }
  static Vec Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(int16_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // Only p[0] is read, since there is one lane; i counts int16 elements, so each call covers eight
  // of them.
  static Vec LoadLanes(const int16_t* const* p, ptrdiff_t i) { return Load(p[0] + i); }
  static void StoreLanes(int16_t* const* p, ptrdiff_t i, Vec v) { Store(p[0] + i, v); }
  static Vec UnpackLo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
  static Vec UnpackHi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
  static Vec UnpackLo32(Vec a, Vec b) { return _mm_unpacklo_epi32(a, b); }
  static Vec UnpackHi32(Vec a, Vec b) { return _mm_unpackhi_epi32(a, b); }
  static Vec UnpackLo64(Vec a, Vec b) { return _mm_unpacklo_epi64(a, b); }
  static Vec UnpackHi64(Vec a, Vec b) { return _mm_unpackhi_epi64(a, b); }
  // _mm_madd_epi16 multiplies eight int16 pairs and adds neighbouring products into four int32
  // values. For example, samples (3, 5) with weights (2, -1) give 3*2 + 5*(-1) = 1, which is then
  // added to sum.
  static Vec MulAdd(Vec sum, Vec pairs, Vec weights) {
    return _mm_add_epi32(sum, _mm_madd_epi16(pairs, weights));
  }
  static Vec Add(Vec a, Vec b) { return _mm_add_epi32(a, b); }
  static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
  // The count is passed in a register. ShiftRight keeps the sign, so -8 by 2 gives -2. Counts
  // above 31 give 0 for the left shift and all sign bits for the right shift.
  static Vec ShiftLeft(Vec v, int32_t n) { return _mm_sll_epi32(v, _mm_cvtsi32_si128(n)); }
  static Vec ShiftRight(Vec v, int32_t n) { return _mm_sra_epi32(v, _mm_cvtsi32_si128(n)); }
  template <int n>
  static Vec ShiftLeftBy(Vec v) { return _mm_slli_epi32(v, n); }
  template <int n>
  static Vec ShiftRightBy(Vec v) { return _mm_srai_epi32(v, n); }
  // Narrows with signed saturation, a's four values first; for example, 40000 becomes 32767.
  static Vec Pack(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
  static Vec AddSaturating16(Vec a, Vec b) { return _mm_adds_epi16(a, b); }
};

}  // namespace

const LineKernel kHorizontalLinesSse2 = {simd::HorizontalPrepare<Sse2>, simd::HorizontalLines<Sse2>,
                                          DeleteSplitTable};
// Both tables use DeleteSplitTable as their third entry; only the vertical table gives a fourth,
// kWholeVerticalPass.
const LineKernel kVerticalLinesSse2 = {simd::VerticalPrepare<Sse2>, simd::VerticalLines<Sse2>,
                                       DeleteSplitTable, Sse2::kWholeVerticalPass};

bool HorizontalKernelSse2(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination) {
  return RunLineKernel(kHorizontalLinesSse2, plan, source, destination);
}

bool VerticalKernelSse2(const AxisPlan& plan, const PixelTriplet* source,
                        PixelTriplet* destination) {
  return RunLineKernel(kVerticalLinesSse2, plan, source, destination);
}

}  // namespace vandrel
