// The conversions' line loops on one 1920x1080 frame, every kernel set this
// processor runs, side by side in one run: zimg's 16-bit lines into
// channels in one pass (wide_to_channels), against the way it went before,
// the lines rounded to fine values first and then mapped (to_channels).
// The channels go to a frame buffer of 12 MB, as the plug-in's frames do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "render/convert/channels.h"
#include "render/convert/convert_lines.h"

namespace vandrel::render {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kDepth = 8;

// Three planes of 16-bit samples, as zimg leaves an 8-bit frame's.
std::vector<uint16_t> WideLines() {
  std::vector<uint16_t> wide(3 * size_t{kWidth});
  std::mt19937 rng(5);
  for (uint16_t& sample : wide) sample = static_cast<uint16_t>(rng());
  return wide;
}

void FrameRate(benchmark::State& state) {
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// One line of zimg's lines (in the caches, as zimg's ring holds them) into
// every line of the frame.
void WideToChannels(benchmark::State& state, const LineKernels* kernels) {
  const std::vector<uint16_t> wide = WideLines();
  const uint16_t* const lines[3] = {&wide[0], &wide[kWidth], &wide[2 * size_t{kWidth}]};
  const OnePassScale scale = ChannelMapping(kDepth, *kernels).one_pass();
  std::vector<PixelTriplet> frame(size_t{kWidth} * kHeight);
  for (auto _ : state) {
    for (int32_t y = 0; y < kHeight; ++y) kernels->wide_to_channels(lines, kWidth, scale, &frame[size_t{kWidth} * y]);
    benchmark::ClobberMemory();
  }
  FrameRate(state);
}

// The two steps: 16-bit samples to fine values (the rounding of
// PictureMaker's pictures), then to_channels.
void FineThenChannels(benchmark::State& state, const LineKernels* kernels) {
  const std::vector<uint16_t> wide = WideLines();
  const OnePassScale scale = ChannelMapping(kDepth, *kernels).one_pass();
  const int32_t bits = 12 - kDepth;
  std::vector<int32_t> fine(3 * size_t{kWidth});
  const int32_t* const lines[3] = {&fine[0], &fine[kWidth], &fine[2 * size_t{kWidth}]};
  std::vector<PixelTriplet> frame(size_t{kWidth} * kHeight);
  for (auto _ : state) {
    for (int32_t y = 0; y < kHeight; ++y) {
      for (size_t i = 0; i < fine.size(); ++i) fine[i] = (wide[i] - 32768 + (1 << (bits - 1))) >> bits;
      kernels->to_channels(lines, kWidth, scale, &frame[size_t{kWidth} * y]);
    }
    benchmark::ClobberMemory();
  }
  FrameRate(state);
}

}  // namespace
}  // namespace vandrel::render

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const vandrel::render::LineKernels* kernels : vandrel::render::RunnableLineKernels()) {
    benchmark::RegisterBenchmark((std::string("wide_to_channels/") + kernels->name).c_str(),
                                 vandrel::render::WideToChannels, kernels)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("fine_then_channels/") + kernels->name).c_str(),
                                 vandrel::render::FineThenChannels, kernels)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
