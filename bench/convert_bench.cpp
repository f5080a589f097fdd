// What vandrel-render spends on one frame of its MP4 job beside the
// encoder, against what ffmpeg spends on the same frame, side by side in one
// run on one thread: a 1920x1080 8-bit 4:2:0 frame cropped by 60, 60, 100
// and 100 pixels (top, bottom, left, right) and resized to 1280x720 4:2:0.
//
// - vandrel: the frame into the plug-in's channels (chroma up to 4:4:4
//   through zimg), the frame callback, and the channels back to 4:2:0;
//   each stage also on its own.
// - swscale: libswscale's Lanczos on the cropped planes, as ffmpeg's
//   `crop,scale=flags=lanczos` runs it.
//
// In an encoder-bound render every core is busy, so each millisecond here
// is taken from the encoder: the summary gives the difference per frame and
// what it comes to over a second of 25 fps video.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "render/convert/convert.h"
#include "render/convert/zimg_convert.h"
#include "standin/large_pages.h"
#include "standin/standin_host.h"
#include "tests/test_support.h"

namespace vandrel {
namespace {

constexpr int32_t kSourceWidth = 1920;
constexpr int32_t kSourceHeight = 1080;
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kTop = 60, kBottom = 60, kLeft = 100, kRight = 100;

// H.264's usual 4:2:0: chroma sited left, between the lines.
render::FrameLayout Layout(int32_t width, int32_t height) {
  return {width, height, render::Subsampling::k420, render::ChromaSiting::kLeft, 8};
}

// A 4:2:0 frame of noise over gradients, as a camera's would be: planes
// whose lines start where a decoder's would (64-byte aligned).
struct Frame420 {
  explicit Frame420(int32_t width, int32_t height) : width(width), height(height) {
    std::mt19937 rng(3);
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
      strides[p] = (w + 63) / 64 * 64;
      bytes[p] = static_cast<uint8_t *>(standin::AllocateLarge(static_cast<size_t>(strides[p]) * h));
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          bytes[p][static_cast<size_t>(y) * strides[p] + x] =
              static_cast<uint8_t>(16 + (x * 3 + y * (p + 1)) % 200 + rng() % 8);
    }
  }
  ~Frame420() {
    for (uint8_t *plane : bytes) standin::FreeLarge(plane);
  }
  Frame420(const Frame420 &) = delete;
  Frame420 &operator=(const Frame420 &) = delete;

  render::PlaneView View(int32_t p) const { return {bytes[p], strides[p]}; }
  render::PlanarFrame Planar() const {
    render::PlanarFrame planar;
    planar.layout = Layout(width, height);
    for (int32_t p = 0; p < 3; ++p) {
      planar.planes[p] = bytes[p];
      planar.strides[p] = strides[p];
    }
    return planar;
  }

  int32_t width, height;
  uint8_t *bytes[3] = {};
  ptrdiff_t strides[3] = {};
};

// The renderer's three stages on one host, as one worker runs them.
struct Stages {
  Stages()
      : host(standin::DefaultPluginPath()),
        buffers(kSourceWidth, kSourceHeight),
        source(kSourceWidth, kSourceHeight),
        out(kWidth, kHeight),
        maker(Layout(kSourceWidth, kSourceHeight)),
        mapping(8, render::BestLineKernels()),
        output(Layout(kWidth, kHeight)) {
    host.block() = testing::MakeBlock({{0, kTop * 100, kBottom * 100, kLeft * 100, kRight * 100},
                                       {1000, kTop * 100, kBottom * 100, kLeft * 100, kRight * 100}});
    host.track(TrackWidth) = kWidth;
    host.track(TrackHeight) = kHeight;
    for (int32_t p = 0; p < 3; ++p) planes[p] = source.View(p);
  }

  void ConvertIn() { maker.MakeChannels(planes, mapping, 0, buffers.frame.data(), buffers.line_stride); }
  // Frame 500 lies between the keys: the whole crop, resized.
  bool Filter() {
    FrameRecord record = host.MakeFrameRecord(buffers, kSourceWidth, kSourceHeight, 500);
    return host.FilterFrame(record) == 1 && record.width == kWidth && record.height == kHeight;
  }
  void ConvertOut() {
    FrameRecord record{};
    record.frame_buffer = buffers.frame.data();
    record.line_stride = buffers.line_stride;
    output.FromChannels(record, 0, scratch, out.Planar());
  }

  standin::StandinHost host;
  standin::FrameBuffers buffers;
  Frame420 source;
  Frame420 out;
  render::PlaneView planes[3];
  render::PictureMaker maker;
  render::ChannelMapping mapping;
  render::OutputConverter output;
  std::vector<PixelTriplet> scratch;
};

void FrameRate(benchmark::State &state) {
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void VandrelWhole(benchmark::State &state) {
  Stages stages;
  for (auto _ : state) {
    stages.ConvertIn();
    if (!stages.Filter()) state.SkipWithError("the frame callback failed or gave another size");
    stages.ConvertOut();
    benchmark::ClobberMemory();
  }
  FrameRate(state);
}

void VandrelConvertIn(benchmark::State &state) {
  Stages stages;
  for (auto _ : state) {
    stages.ConvertIn();
    benchmark::ClobberMemory();
  }
  FrameRate(state);
}

// The callback overwrites its input: each frame is laid in again outside
// the timing.
void VandrelFilter(benchmark::State &state) {
  Stages stages;
  stages.ConvertIn();
  const standin::FrameBuffers::Pixels converted = stages.buffers.frame;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(converted.begin(), converted.end(), stages.buffers.frame.begin());
    state.ResumeTiming();
    if (!stages.Filter()) state.SkipWithError("the frame callback failed or gave another size");
  }
  FrameRate(state);
}

void VandrelConvertOut(benchmark::State &state) {
  Stages stages;
  stages.ConvertIn();
  if (!stages.Filter()) state.SkipWithError("the frame callback failed or gave another size");
  for (auto _ : state) {
    stages.ConvertOut();
    benchmark::ClobberMemory();
  }
  FrameRate(state);
}

// ffmpeg's crop is a view of the decoded planes; its scale filter then runs
// one libswscale context over it.
void Swscale(benchmark::State &state) {
  const Frame420 source(kSourceWidth, kSourceHeight);
  const Frame420 out(kWidth, kHeight);
  const int32_t crop_width = kSourceWidth - kLeft - kRight, crop_height = kSourceHeight - kTop - kBottom;
  SwsContext *context = sws_getContext(crop_width, crop_height, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                       SWS_LANCZOS, nullptr, nullptr, nullptr);
  if (context == nullptr) {
    state.SkipWithError("libswscale refused the conversion");
    return;
  }
  const uint8_t *from[3];
  int from_strides[3];
  uint8_t *to[3];
  int to_strides[3];
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t shift = p == 0 ? 0 : 1;
    from[p] = source.bytes[p] + static_cast<ptrdiff_t>(kTop >> shift) * source.strides[p] + (kLeft >> shift);
    from_strides[p] = static_cast<int>(source.strides[p]);
    to[p] = out.bytes[p];
    to_strides[p] = static_cast<int>(out.strides[p]);
  }
  for (auto _ : state) {
    sws_scale(context, from, from_strides, 0, crop_height, to, to_strides);
    benchmark::ClobberMemory();
  }
  sws_freeContext(context);
  FrameRate(state);
}

// Keeps each benchmark's time per frame for the summary: the median of its
// repetitions where there are several, else its best run.
class StageReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double ms = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
      const std::string &name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") median_[name] = ms;
      } else if (auto [at, fresh] = best_.emplace(name, ms); !fresh && ms < at->second) {
        at->second = ms;
      }
    }
  }
  void PrintSummary() const {
    const double whole = Of("vandrel"), swscale = Of("swscale");
    if (whole <= 0 || swscale <= 0) return;
    const double extra = whole - swscale;
    std::printf(
        "\nper frame (%s): vandrel %.2f ms, swscale %.2f ms (%.2fx); %.2f ms more, %.0f ms of a core for "
        "each second of 25 fps video\n",
        median_.empty() ? "best run" : "median", whole, swscale, whole / swscale, extra, 25 * extra);
  }

 private:
  double Of(const std::string &name) const {
    const auto &times = median_.empty() ? best_ : median_;
    const auto found = times.find(name);
    return found == times.end() ? 0 : found->second;
  }
  std::map<std::string, double> median_, best_;
};

}  // namespace
}  // namespace vandrel

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("vandrel", vandrel::VandrelWhole)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("vandrel/convert_in", vandrel::VandrelConvertIn)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("vandrel/filter", vandrel::VandrelFilter)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("vandrel/convert_out", vandrel::VandrelConvertOut)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("swscale", vandrel::Swscale)->Unit(benchmark::kMillisecond);
  vandrel::StageReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
