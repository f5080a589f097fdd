/*
 * Maps fine values to channel values for one pass and filtered channel values back to samples,
 * choosing from shift_ and split_bits_ between one scaled channel for depths up to 14 bits and the
 * two-pass split of 15 and 16 bits. ToChannel and ToSample work per pixel for two-pass depths,
 * while one-pass lines go to the LineKernels with the constants of one_pass(), which repeat the
 * same clamp, shift and rounding.
 */
#include "render/convert/channels.h"

#include <algorithm>

#include "render/base/picture.h"

namespace vandrel::render {

namespace {

// Floor division by a power of two, for negative values too.
int64_t FloorShift(int64_t value, int32_t bits) { return value >> bits; }

}  // namespace

// At most one of shift_ and split_bits_ is non-zero: 8 bits gives a shift of 6, 14 bits neither,
// 16 bits a split of 2.
ChannelMapping::ChannelMapping(int32_t bit_depth, const LineKernels& kernels)
    : bit_depth_(bit_depth),
      shift_(std::max(0, 14 - bit_depth)),
      split_bits_(std::max(0, bit_depth - 14)),
      kernels_(&kernels) {}

int16_t ChannelMapping::ToChannel(int32_t fine, int32_t pass) const {
  const int32_t lowest = -MidLevel() * kFineSteps;
  const int32_t highest = (MidLevel() - 1) * kFineSteps;
  // Clamping to the depth's own range keeps both results within the channel reach, even for fine
  // values beyond a sample's range.
  fine = std::clamp(fine, lowest, highest);
  // At 8 bits, 72 steps is fine 1152; 1152 << 6 = 73728, plus 8, shifted down by 4, gives 4608,
  // which is 72 << 6.
  if (split_bits_ == 0) {
    // Sixteenths to channel steps of 2^-shift_ samples, rounded.
    return static_cast<int16_t>(FloorShift((int64_t{fine} << shift_) + kFineSteps / 2, 4));
  }
  // fine = high * 2^(split + 4) + rest, rest in [0, 2^(split + 4)).
  const int32_t high = static_cast<int32_t>(FloorShift(fine, split_bits_ + 4));
  // At 16 bits high is the offset shifted down by 2, so offsets -32768..32767 become -8192..8191.
  if (pass == 0) return static_cast<int16_t>(high);
  const int32_t rest = fine - high * (1 << (split_bits_ + 4));
  // rest * 2^(9 - split) < 2^13: the same reach as the first pass.
  return static_cast<int16_t>(rest << (9 - split_bits_));
}

uint16_t ChannelMapping::ToSample(const int16_t* channels) const {
  int64_t offset;
  if (split_bits_ == 0) {
    offset = shift_ == 0 ? channels[0]
                         : FloorShift(int64_t{channels[0]} + (1 << (shift_ - 1)), shift_);
  } else {
    // high * 2^split + low / 2^(13 - split), rounded: one step of the first
    // pass is 2^13 steps of the second.
    const int32_t bits = 13 - split_bits_;
    // At 16 bits, offset 1001 is fine 16016: high 250, rest 16, sent as 2048; 250 * 8192 + 2048 +
    // 1024, shifted down by 11, gives 1001.
    offset = FloorShift(int64_t{channels[0]} * 8192 + channels[1] + (1 << (bits - 1)), bits);
  }
  return static_cast<uint16_t>(std::clamp<int64_t>(offset + MidLevel(), 0, MaxSample()));
}

void ChannelMapping::ToChannels(const int32_t* const fine[3], int32_t count, int32_t pass,
                                PixelTriplet* out) const {
  if (split_bits_ > 0) {
    for (int32_t x = 0; x < count; ++x)
      for (int32_t c = 0; c < 3; ++c) out[x].channel[c] = ToChannel(fine[c][x], pass);
    return;
  }
  // One-pass lines use the kernels, which must match ToChannel bit for bit.
  kernels_->to_channels(fine, count, one_pass(), out);
}

void ChannelMapping::ToSamples(const PixelTriplet* first, const PixelTriplet* second, int32_t count,
                               uint16_t* const samples[3]) const {
  if (split_bits_ > 0) {
    for (int32_t x = 0; x < count; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        const int16_t channels[2] = {first[x].channel[c], second[x].channel[c]};
        samples[c][x] = ToSample(channels);
      }
    return;
  }
  kernels_->to_samples(first, count, one_pass(), samples);
}

OnePassScale ChannelMapping::one_pass() const {
  OnePassScale scale;
  scale.lowest = -MidLevel() * kFineSteps;
  scale.highest = (MidLevel() - 1) * kFineSteps;
  scale.shift = shift_;
  scale.round = shift_ == 0 ? 0 : 1 << (shift_ - 1);
  scale.mid = MidLevel();
  scale.max = MaxSample();
  return scale;
}

}  // namespace vandrel::render
