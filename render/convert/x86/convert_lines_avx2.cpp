#define VANDREL_LINES_NAMESPACE avx2
#define VANDREL_LINES_NAME "avx2"
#include "render/convert/convert_lines_impl.h"

#include <immintrin.h>

#include <array>

namespace vandrel::render {

namespace {

// The three channels of 8 pixels, three 8-word halves of registers, are 24
// words in memory: three more halves, each made of byte shuffles of the
// three that are ORed together. A register's two halves hold pixels 0-7
// and 8-15.
using ByteIndex = std::array<uint8_t, 32>;
constexpr uint8_t kZero = 0x80;  // a shuffle index that gives 0

// Interleaving: memory half `k`, word `w` is value 8k + w of memory,
// channel (8k + w) % 3 of pixel (8k + w) / 3; taken from `channel`'s half.
constexpr ByteIndex InterleaveIndex(int32_t k, int32_t channel) {
  ByteIndex index{};
  for (int32_t lane = 0; lane < 2; ++lane)
    for (int32_t w = 0; w < 8; ++w) {
      const int32_t at = 8 * k + w;
      const bool mine = at % 3 == channel;
      index[16 * lane + 2 * w] = mine ? static_cast<uint8_t>(2 * (at / 3)) : kZero;
      index[16 * lane + 2 * w + 1] = mine ? static_cast<uint8_t>(2 * (at / 3) + 1) : kZero;
    }
  return index;
}

// Taking apart: channel `c`, word `p` is memory value 3p + c, word
// (3p + c) % 8 of memory half (3p + c) / 8; taken from half `k`.
constexpr ByteIndex DeinterleaveIndex(int32_t c, int32_t k) {
  ByteIndex index{};
  for (int32_t lane = 0; lane < 2; ++lane)
    for (int32_t p = 0; p < 8; ++p) {
      const int32_t at = 3 * p + c;
      const bool mine = at / 8 == k;
      index[16 * lane + 2 * p] = mine ? static_cast<uint8_t>(2 * (at % 8)) : kZero;
      index[16 * lane + 2 * p + 1] = mine ? static_cast<uint8_t>(2 * (at % 8) + 1) : kZero;
    }
  return index;
}

template <class Make>
constexpr std::array<ByteIndex, 9> Indices(Make make) {
  std::array<ByteIndex, 9> all{};
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) all[3 * i + j] = make(i, j);
  return all;
}
alignas(32) constexpr std::array<ByteIndex, 9> kInterleave = Indices(InterleaveIndex);
alignas(32) constexpr std::array<ByteIndex, 9> kDeinterleave = Indices(DeinterleaveIndex);

__m256i Load(const ByteIndex& index) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(index.data())); }

// Three channel registers of 16 pixels each into memory at `channels`,
// pixel by pixel.
void StoreInterleaved(__m256i y, __m256i cb, __m256i cr, int16_t* channels, bool stream) {
  __m256i halves[3];
  for (int32_t k = 0; k < 3; ++k)
    halves[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(y, Load(kInterleave[3 * k])),
                                                _mm256_shuffle_epi8(cb, Load(kInterleave[3 * k + 1]))),
                                _mm256_shuffle_epi8(cr, Load(kInterleave[3 * k + 2])));
  // Pixels 0-7 are the low halves, 8-15 the high ones.
  const __m256i memory[3] = {_mm256_permute2x128_si256(halves[0], halves[1], 0x20),
                             _mm256_permute2x128_si256(halves[2], halves[0], 0x30),
                             _mm256_permute2x128_si256(halves[1], halves[2], 0x31)};
  for (int32_t k = 0; k < 3; ++k) {
    __m256i* at = reinterpret_cast<__m256i*>(channels + 16 * k);
    if (stream)
      _mm256_stream_si256(at, memory[k]);
    else
      _mm256_storeu_si256(at, memory[k]);
  }
}

// 48 words of memory at `channels` as three channel registers of 16 pixels.
void LoadApart(const int16_t* channels, __m256i planes[3]) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels + 16));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels + 32));
  // Each register's low half from pixels 0-7, its high half from 8-15.
  const __m256i halves[3] = {_mm256_permute2x128_si256(a, b, 0x30), _mm256_permute2x128_si256(a, c, 0x21),
                             _mm256_permute2x128_si256(b, c, 0x30)};
  for (int32_t ch = 0; ch < 3; ++ch)
    planes[ch] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(halves[0], Load(kDeinterleave[3 * ch])),
                                                 _mm256_shuffle_epi8(halves[1], Load(kDeinterleave[3 * ch + 1]))),
                                 _mm256_shuffle_epi8(halves[2], Load(kDeinterleave[3 * ch + 2])));
}

// Eight fine values to channels, as avx2::ToChannels computes each, in
// 32-bit lanes; every one-pass channel lies within 16 bits.
__m256i ChannelsOf(__m256i v, __m256i lowest, __m256i highest, __m128i shift) {
  v = _mm256_min_epi32(_mm256_max_epi32(v, lowest), highest);
  v = _mm256_sll_epi32(v, shift);
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(8)), 4);
}

// Two registers of 8 values to one of 16 words in their order.
__m256i PackInOrder(__m256i low, __m256i high) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
}

// Channels8 for chroma halved across, as the AVX-512 variant does it, 16
// pixels at a time.
void Channels8(const uint8_t* luma, const uint8_t* const upper[2], const uint8_t* const lower[2],
               const ChromaLine& line, int32_t mid, const OnePassScale& s, int32_t* const fine[3],
               int32_t* blend, PixelTriplet* out) {
  if (line.factor_x != 2) {
    avx2::Channels8(luma, upper, lower, line, mid, s, fine, blend, out);
    return;
  }
  const int32_t width = line.width;
  const int32_t bias = line.bias;
  int32_t* const mixed[2] = {blend + 1, blend + line.chroma_width + 3};
  for (int32_t c = 0; c < 2; ++c)
    avx2::BlendChroma(avx2::Bytes{upper[c]}, avx2::Bytes{lower[c]}, line, mixed[c]);
  const int32_t* const blended[2] = {mixed[0], mixed[1]};
  const auto one_by_one = [&](int32_t from, int32_t to) {
    avx2::Channels8Pixels(luma, blended, line, mid, s, fine, out, from, to);
  };

  const __m256i lowest = _mm256_set1_epi32(s.lowest);
  const __m256i highest = _mm256_set1_epi32(s.highest);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  const __m256i mids = _mm256_set1_epi32(mid);
  const __m256i biases = _mm256_set1_epi32(bias);
  const __m256i even[3] = {_mm256_set1_epi32(line.even[0]), _mm256_set1_epi32(line.even[1]),
                           _mm256_set1_epi32(line.even[2])};
  const __m256i odd[3] = {_mm256_set1_epi32(line.odd[0]), _mm256_set1_epi32(line.odd[1]),
                          _mm256_set1_epi32(line.odd[2])};
  const auto taps = [&](const __m256i w[3], __m256i left, __m256i centre, __m256i right) {
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(w[0], left), _mm256_mullo_epi32(w[1], centre)),
        _mm256_mullo_epi32(w[2], right));
    return ChannelsOf(_mm256_sub_epi32(sum, biases), lowest, highest, shift);
  };
  const auto luma8 = [&](const uint8_t* at) {
    const __m256i samples = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
    return ChannelsOf(_mm256_slli_epi32(_mm256_sub_epi32(samples, mids), 4), lowest, highest, shift);
  };

  int32_t x = avx2::StreamStart(out, width, 16);
  const bool stream = x >= 0 && x % 2 == 0;
  if (stream)
    one_by_one(0, x);
  else
    x = 0;
  int16_t* const channels = &out[0].channel[0];
  for (; x + 16 <= width; x += 16) {
    const __m256i y = PackInOrder(luma8(luma + x), luma8(luma + x + 8));
    __m256i chroma[2];
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t* m = mixed[c] + x / 2;
      const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m - 1));
      const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
      const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 1));
      const __m256i e = taps(even, left, centre, right);
      const __m256i o = taps(odd, left, centre, right);
      // Even and odd columns alternate within each half; packing the two
      // interleaved halves keeps the pixels in order.
      chroma[c] = _mm256_packs_epi32(_mm256_unpacklo_epi32(e, o), _mm256_unpackhi_epi32(e, o));
    }
    StoreInterleaved(y, chroma[0], chroma[1], channels + 3 * x, stream);
  }
  if (stream) _mm_sfence();
  if (x < width) one_by_one(x, width);
}

// Eight values of 16 bits to 32, sign-extended.
__m256i Widen(__m256i words, int32_t half) {
  return _mm256_cvtepi16_epi32(half == 0 ? _mm256_castsi256_si128(words) : _mm256_extracti128_si256(words, 1));
}

void Luma8WideChroma(const PixelTriplet* in, int32_t count, const OnePassScale& s, uint8_t* luma, uint16_t* cb,
                     uint16_t* cr) {
  const __m256i round = _mm256_set1_epi32(s.round);
  const __m256i mid = _mm256_set1_epi32(s.mid);
  const __m256i max = _mm256_set1_epi32(s.max);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wide_mid = _mm256_set1_epi32(32768);
  const __m256i wide_max = _mm256_set1_epi32(65535);
  const int16_t* const channels = &in[0].channel[0];
  uint16_t* const wide[2] = {cb, cr};
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    __m256i planes[3];
    LoadApart(channels + 3 * x, planes);
    __m256i samples[2];
    for (int32_t h = 0; h < 2; ++h) {
      const __m256i v = _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(Widen(planes[0], h), round), shift), mid);
      samples[h] = _mm256_min_epi32(_mm256_max_epi32(v, zero), max);
    }
    // 0..255 each: the saturating packs keep them.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(samples[0], samples[1]), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), _mm256_castsi256_si128(bytes));
    for (int32_t c = 0; c < 2; ++c) {
      __m256i values[2];
      for (int32_t h = 0; h < 2; ++h) {
        const __m256i v = _mm256_add_epi32(_mm256_slli_epi32(Widen(planes[c + 1], h), 2), wide_mid);
        values[h] = _mm256_min_epi32(_mm256_max_epi32(v, zero), wide_max);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide[c] + x),
                          _mm256_permute4x64_epi64(_mm256_packus_epi32(values[0], values[1]), 0xD8));
    }
  }
  if (x < count) avx2::Luma8WideChroma(in + x, count - x, s, luma + x, cb + x, cr + x);
}

}  // namespace

// The compiler's loops for these go through lines of 32-bit values and
// shuffle the channels one by one; these keep each pixel in registers.
const LineKernels& Avx2LineKernels() {
  static const LineKernels kernels = [] {
    LineKernels k = avx2::kKernels;
    k.channels8 = Channels8;
    k.luma8_wide_chroma = Luma8WideChroma;
    return k;
  }();
  return kernels;
}

}  // namespace vandrel::render
