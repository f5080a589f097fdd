// The passes for AVX2: two 128-bit lanes per vector, blocks of sixteen lines.
#include <immintrin.h>

#include "pipeline/resample_simd.h"

namespace vandrel {

namespace {

// The operations that resample_simd.h's templates are instantiated with; each maps onto one AVX2
// intrinsic over eight int32 or sixteen int16 values.
struct Avx2 {
  using Vec = __m256i;
  static constexpr int kVerticalVectors = 2;
  static constexpr bool kWholeVerticalPass = false;
  static constexpr bool kWholeTaps = true;
  static constexpr int kLanes = 2;
  static Vec Zero() { return _mm256_setzero_si256(); }
  static Vec Set1(int32_t v) { return _mm256_set1_epi32(v); }
  static Vec Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(int16_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  // Lane 0 takes eight int16 values from p[0] + i and lane 1 takes eight from p[1] + i, so one
  // vector carries two lines. StoreLanes splits it back the same way.
  static Vec LoadLanes(const int16_t* const* p, ptrdiff_t i) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + i)), 1);
  }
  static void StoreLanes(int16_t* const* p, ptrdiff_t i, Vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[0] + i), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p[1] + i), _mm256_extracti128_si256(v, 1));
  }
  static Vec UnpackLo16(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
  static Vec UnpackHi16(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
  static Vec UnpackLo32(Vec a, Vec b) { return _mm256_unpacklo_epi32(a, b); }
  static Vec UnpackHi32(Vec a, Vec b) { return _mm256_unpackhi_epi32(a, b); }
  static Vec UnpackLo64(Vec a, Vec b) { return _mm256_unpacklo_epi64(a, b); }
  static Vec UnpackHi64(Vec a, Vec b) { return _mm256_unpackhi_epi64(a, b); }
  // madd multiplies adjacent int16 pairs and adds each pair's two products into one int32, so
  // values and weights must be interleaved tap pair by tap pair.
  static Vec MulAdd(Vec sum, Vec pairs, Vec weights) {
    return _mm256_add_epi32(sum, _mm256_madd_epi16(pairs, weights));
  }
  static Vec Add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  // The count is taken from the low bits of a vector register. The right shift is arithmetic and
  // keeps the sign; the template forms take the count as an immediate.
  static Vec ShiftLeft(Vec v, int32_t n) { return _mm256_sll_epi32(v, _mm_cvtsi32_si128(n)); }
  static Vec ShiftRight(Vec v, int32_t n) { return _mm256_sra_epi32(v, _mm_cvtsi32_si128(n)); }
  template <int n>
  static Vec ShiftLeftBy(Vec v) { return _mm256_slli_epi32(v, n); }
  template <int n>
  static Vec ShiftRightBy(Vec v) { return _mm256_srai_epi32(v, n); }
  // Saturates int32 to int16 within each 128-bit lane, a's four values before b's, so the output
  // order is lane-local.
  static Vec Pack(Vec a, Vec b) { return _mm256_packs_epi32(a, b); }
  static Vec AddSaturating16(Vec a, Vec b) { return _mm256_adds_epi16(a, b); }
};

}  // namespace

// Both line kernels release their prepared state with DeleteSplitTable.
const LineKernel kHorizontalLinesAvx2 = {simd::HorizontalPrepare<Avx2>, simd::HorizontalLines<Avx2>,
                                          DeleteSplitTable};
const LineKernel kVerticalLinesAvx2 = {simd::VerticalPrepare<Avx2>, simd::VerticalLines<Avx2>,
                                       DeleteSplitTable, Avx2::kWholeVerticalPass};

// The whole-pass forms run the line kernel over all pass_height lines through RunLineKernel.
bool HorizontalKernelAvx2(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination) {
  return RunLineKernel(kHorizontalLinesAvx2, plan, source, destination);
}

bool VerticalKernelAvx2(const AxisPlan& plan, const PixelTriplet* source,
                        PixelTriplet* destination) {
  return RunLineKernel(kVerticalLinesAvx2, plan, source, destination);
}

}  // namespace vandrel
