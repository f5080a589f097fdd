// What a frame costs: FrameCallback through the stand-in host, with the
// fastest kernels this processor runs and with the plain scalar kernels, and
// zimg doing the same crop and Lanczos-3 resize of three 16-bit planes, with
// its graph built once and built for every frame. After the runs, one line
// per case gives the ratios.
#include <benchmark/benchmark.h>
#include <zimg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "standin/standin_host.h"
#include "tests/test_support.h"

namespace vandrel {
namespace {

using standin::FrameBuffers;
using standin::StandinHost;
using testing::Key;

struct BenchCase {
  const char* name;
  int32_t source_width;
  int32_t source_height;
  int32_t width;
  int32_t height;
  bool moving;  // the margins change every frame
};

const BenchCase kCases[] = {
    {"crop_1080p_to_720p", 1920, 1080, 1280, 720, true},
    {"enlarge_720p_to_1080p", 1280, 720, 1920, 1080, false},
    {"halve_2160p_to_1080p", 3840, 2160, 1920, 1080, false},
    {"enlarge_480p_to_1080p", 720, 480, 1920, 1080, false},
};

// The moving crop: every frame between these keyframes has its own
// fractional margins on all four sides (hundredths of a pixel).
constexpr int32_t kLastFrame = 100000;
constexpr Key kCropFirst = {0, 1250, 830, 2017, 1533};
constexpr Key kCropLast = {kLastFrame, 9050, 7020, 12010, 15030};

struct Crop {
  double left, top, width, height;  // source pixels
};

Crop CropAt(const BenchCase& c, int32_t frame) {
  if (!c.moving) return {0.0, 0.0, double(c.source_width), double(c.source_height)};
  const double f = double(frame) / kLastFrame;
  auto at = [f](int32_t first, int32_t last) { return (first + (last - first) * f) * 0.01; };
  const double top = at(kCropFirst.top, kCropLast.top);
  const double bottom = at(kCropFirst.bottom, kCropLast.bottom);
  const double left = at(kCropFirst.left, kCropLast.left);
  const double right = at(kCropFirst.right, kCropLast.right);
  return {left, top, c.source_width - left - right, c.source_height - top - bottom};
}

void CountPixels(benchmark::State& state, const BenchCase& c) {
  // Seconds per output pixel; shown with an SI prefix ("1.2n" is 1.2 ns).
  state.counters["per_px"] = benchmark::Counter(
      double(c.width) * c.height,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunPlugin(benchmark::State& state, const BenchCase& c, const std::string& plugin) {
  StandinHost host(plugin);
  const int32_t stride = std::max(c.source_width, c.width);
  const int32_t lines = std::max(c.source_height, c.height);
  FrameBuffers buffers(stride, lines);
  testing::FillRandom(buffers, 11, -32768, 32767);
  const std::vector<PixelTriplet> source = buffers.frame;
  host.block() = c.moving ? testing::MakeBlock({kCropFirst, kCropLast})
                          : testing::MakeBlock({{0, 0, 0, 0, 0}, {kLastFrame, 0, 0, 0, 0}});
  host.track(TrackWidth) = c.width;
  host.track(TrackHeight) = c.height;
  int32_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(source.begin(), source.begin() + size_t(stride) * c.source_height,
              buffers.frame.begin());
    FrameRecord record = host.MakeFrameRecord(buffers, c.source_width, c.source_height, frame);
    state.ResumeTiming();
    if (host.FilterFrame(record) != 1) state.SkipWithError("the frame callback failed");
    frame = (frame + 1) % kLastFrame;
  }
  CountPixels(state, c);
}

// Three 16-bit planes, rows 64-byte aligned as zimg's widest kernels want.
struct Planes {
  Planes(int32_t width, int32_t height)
      : stride((size_t(width) * 2 + 63) / 64 * 64),
        data(static_cast<uint8_t*>(std::aligned_alloc(64, stride * height * 3)), std::free),
        lines(height) {}
  uint8_t* Plane(int p) const { return data.get() + stride * lines * p; }
  size_t stride;
  std::unique_ptr<uint8_t, decltype(&std::free)> data;
  int32_t lines;
};

zimg_filter_graph* BuildGraph(const BenchCase& c, const Crop& crop, zimg_cpu_type_e cpu) {
  zimg_image_format source, output;
  zimg_image_format_default(&source, ZIMG_API_VERSION);
  zimg_image_format_default(&output, ZIMG_API_VERSION);
  for (zimg_image_format* f : {&source, &output}) {
    f->pixel_type = ZIMG_PIXEL_WORD;
    f->color_family = ZIMG_COLOR_RGB;
    f->matrix_coefficients = ZIMG_MATRIX_RGB;
    f->depth = 16;
    f->pixel_range = ZIMG_RANGE_FULL;
  }
  source.width = c.source_width;
  source.height = c.source_height;
  source.active_region.left = crop.left;
  source.active_region.top = crop.top;
  source.active_region.width = crop.width;
  source.active_region.height = crop.height;
  output.width = c.width;
  output.height = c.height;
  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  params.resample_filter = ZIMG_RESIZE_LANCZOS;
  params.filter_param_a = 3;
  params.cpu_type = cpu;
  return zimg_filter_graph_build(&source, &output, &params);
}

void RunZimg(benchmark::State& state, const BenchCase& c, zimg_cpu_type_e cpu, bool per_frame) {
  Planes in(c.source_width, c.source_height);
  Planes out(c.width, c.height);
  std::mt19937 rng(11);
  for (size_t i = 0; i < in.stride * in.lines * 3; ++i) in.data.get()[i] = uint8_t(rng());
  zimg_image_buffer_const source{ZIMG_API_VERSION, {}};
  zimg_image_buffer output{ZIMG_API_VERSION, {}};
  for (int p = 0; p < 3; ++p) {
    source.plane[p] = {in.Plane(p), ptrdiff_t(in.stride), ZIMG_BUFFER_MAX};
    output.plane[p] = {out.Plane(p), ptrdiff_t(out.stride), ZIMG_BUFFER_MAX};
  }
  // The scratch that the largest graph of the run needs, allocated once.
  zimg_filter_graph* graph = BuildGraph(c, CropAt(c, 0), cpu);
  if (graph == nullptr) {
    char message[256];
    zimg_get_last_error(message, sizeof message);
    state.SkipWithError(message);
    return;
  }
  size_t tmp_size = 0;
  zimg_filter_graph_get_tmp_size(graph, &tmp_size);
  tmp_size = (tmp_size * 2 + 63) / 64 * 64;
  std::unique_ptr<void, decltype(&std::free)> tmp(std::aligned_alloc(64, tmp_size), std::free);

  int32_t frame = 0;
  for (auto _ : state) {
    if (per_frame) {
      zimg_filter_graph_free(graph);
      graph = BuildGraph(c, CropAt(c, frame), cpu);
    }
    if (zimg_filter_graph_process(graph, &source, &output, tmp.get(), nullptr, nullptr, nullptr,
                                  nullptr) != ZIMG_ERROR_SUCCESS)
      state.SkipWithError("zimg failed");
    frame = (frame + 1) % kLastFrame;
  }
  zimg_filter_graph_free(graph);
  CountPixels(state, c);
}

// Keeps the fastest repetition of every run, for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ms = run.GetAdjustedRealTime();
      auto [at, fresh] = ms_.emplace(run.run_name.function_name, ms);
      if (!fresh) at->second = std::min(at->second, ms);
    }
  }
  // The fastest repetition of each run, per case, and the ratios the target
  // is stated in.
  void PrintSummary() const {
    std::printf("\nfastest repetition, ms per frame (ns per output pixel)\n");
    std::printf("%-24s %-16s %-16s %-16s %-16s\n", "case", "vandrel", "plain", "zimg_static",
                "zimg_per_frame");
    for (const BenchCase& c : kCases) {
      const double pixels = double(c.width) * c.height;
      std::printf("%-24s", c.name);
      for (const char* kind : {"vandrel", "plain", "zimg_static", "zimg_per_frame"}) {
        const double ms = Get(kind, c);
        std::printf(" %6.2f (%5.2f)  ", ms, ms * 1e6 / pixels);
      }
      std::printf("\n");
    }
    std::printf("\nratios (time / time; below 1.0 the first is faster)\n");
    for (const BenchCase& c : kCases) {
      const double fast = Get("vandrel", c), plain = Get("plain", c);
      const double z_static = Get("zimg_static", c), z_frame = Get("zimg_per_frame", c);
      std::printf("%-24s vandrel/zimg_static %5.2f  vandrel/zimg_per_frame %5.2f  "
                  "vandrel/plain %6.4f (%.1fx faster)\n",
                  c.name, fast / z_static, fast / z_frame, fast / plain, plain / fast);
    }
  }

 private:
  double Get(const std::string& kind, const BenchCase& c) const {
    auto found = ms_.find(kind + "/" + c.name);
    return found == ms_.end() ? std::nan("") : found->second;
  }
  std::map<std::string, double> ms_;
};

void RegisterAll() {
  for (const BenchCase& c : kCases) {
    auto add = [&c](const std::string& kind, auto run) {
      benchmark::RegisterBenchmark((kind + "/" + c.name).c_str(), run)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("vandrel", [&c](benchmark::State& s) { RunPlugin(s, c, standin::DefaultPluginPath()); });
    add("plain", [&c](benchmark::State& s) { RunPlugin(s, c, VANDREL_PLAIN_PLUGIN_PATH); });
    // zimg at its fastest: allowed 512-bit vectors, as Vandrel's kernels are.
    add("zimg_static", [&c](benchmark::State& s) { RunZimg(s, c, ZIMG_CPU_AUTO_64B, false); });
    add("zimg_per_frame", [&c](benchmark::State& s) { RunZimg(s, c, ZIMG_CPU_AUTO_64B, true); });
  }
}

}  // namespace
}  // namespace vandrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vandrel::RegisterAll();
  vandrel::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
