// Small fixtures shared by the test suites: synthetic frames, whole-frame
// hashes and keyframe blocks written as a restored project would hold them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "common/host_records.h"
#include "standin/standin_host.h"

namespace vandrel::testing {

struct Key {
  int32_t frame;
  int32_t top = 0, bottom = 0, left = 0, right = 0;  // hundredths
};

// A seeded-style block: sentinels at -1 and last + 1.
inline KeyframeBlock MakeBlock(std::initializer_list<Key> keys) {
  KeyframeBlock block{};
  block.count = static_cast<int32_t>(keys.size());
  block.entries[0].frame = -1;
  int32_t i = 1;
  for (const Key& k : keys) block.entries[i++] = {k.frame, k.top, k.bottom, k.left, k.right};
  block.entries[i].frame = block.entries[i - 1].frame + 1;
  return block;
}

// A host's limits as fetch_system_info reports them.
inline SystemInfo Limits(int32_t min_width, int32_t min_height, int32_t max_width,
                         int32_t max_height, int32_t frame_limit) {
  SystemInfo info{};
  info.min_width = min_width;
  info.min_height = min_height;
  info.max_width = max_width;
  info.max_height = max_height;
  info.frame_limit = frame_limit;
  return info;
}

// Random channel values in [low, high] over the whole of both buffers, so
// that anything a pass should not touch is recognisable afterwards.
inline void FillRandom(standin::FrameBuffers& buffers, uint32_t seed, int32_t low = -16384,
                       int32_t high = 16384) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> value(low, high);
  for (auto* buffer : {&buffers.frame, &buffers.work})
    for (PixelTriplet& p : *buffer)
      for (int16_t& c : p.channel) c = static_cast<int16_t>(value(rng));
}

// A deterministic picture with edges, gradients and fine detail.
inline void FillSynthetic(standin::FrameBuffers& buffers, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      PixelTriplet& p = buffers.At(buffers.frame, x, y);
      p.channel[0] = static_cast<int16_t>(((x * 37 + y * 11) % 256) * 16);
      p.channel[1] = static_cast<int16_t>(((x / 4 + y / 4) % 2) ? 12000 : -12000);
      p.channel[2] = static_cast<int16_t>((x * x + 3 * y * y) % 4001 - 2000);
    }
}

inline uint64_t HashBuffer(const standin::FrameBuffers::Pixels& buffer) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const PixelTriplet& p : buffer)
    for (int16_t c : p.channel) {
      const uint16_t v = static_cast<uint16_t>(c);
      hash = (hash ^ (v & 0xff)) * 1099511628211ull;
      hash = (hash ^ (v >> 8)) * 1099511628211ull;
    }
  return hash;
}

}  // namespace vandrel::testing
