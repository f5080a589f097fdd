// What a frame costs, at every kernel level: FrameCallback through the
// stand-in host, tables included, with a fresh source frame each time, against
// zimg doing the same crop and Lanczos-3 resize of three 16-bit planes with its
// graph built once. At each level the plug-in is a copy whose dispatcher may
// pick nothing faster than that level, and zimg is held to the same level by
// its cpu_type. The two take frames in turns, one each per iteration, so both
// see the same machine state; every repetition reports both times and their
// ratio. After the runs, a Markdown table gives, per level and case, the
// fastest repetition of each and the ratios over the repetitions.
//
// With --baseline=DIR, the copies of the plug-in in DIR (another build's
// folder, where they are made beside the plug-in) take frames in the same
// turns, the two builds swapping who goes first every frame, and each
// repetition also reports the ratio of the two builds: a change measured in
// one process, where this machine's swings from one process to the next do
// not reach it.
//
// Both sides' frames lie on the system's plain 4 KB pages, as an editor's
// buffers do: the host allocates them, and no editor asks for larger pages.
// With --pages=2m (or both), every buffer of both sides lies on 2 MB pages
// instead (or also), as the stand-in's own frame buffers do; the table says
// which pages each row measured.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zimg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pipeline/resample.h"
#include "standin/standin_host.h"
#include "tests/test_support.h"

namespace vandrel {
namespace {

using standin::FrameBuffers;
using standin::StandinHost;
using testing::Key;
using Clock = std::chrono::steady_clock;

struct BenchCase {
  const char* name;
  const char* title;  // for the table
  int32_t source_width;
  int32_t source_height;
  int32_t width;
  int32_t height;
  bool moving;  // the margins change every frame
};

// The pages every frame, work and zimg buffer lies on.
enum class Pages { kPlain, kHuge };
struct PageKind {
  Pages pages;
  const char* name;   // in the run's name
  const char* title;  // for the table
};
const PageKind kPageKinds[] = {
    {Pages::kPlain, "4k_pages", "4 KB"},
    {Pages::kHuge, "2m_pages", "2 MB"},
};

// Asks for the pages of `bytes` at `start` before anything touches them.
// Plain pages are asked for explicitly, so that a system that gives large
// pages unasked does not change what is measured.
void AdvisePages(void* start, size_t bytes, Pages pages) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
  if (end > first) {
    madvise(reinterpret_cast<void*>(first), end - first,
            pages == Pages::kHuge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  }
}

// A frame buffer of `pixels` pixels on the given pages, as the host
// allocates it.
// The stand-in's allocator advises huge pages for a block this large; the
// advice given here before the first touch is the one that holds.
standin::FrameBuffers::Pixels HostBuffer(size_t pixels, Pages pages) {
  standin::FrameBuffers::Pixels buffer;
  buffer.reserve(pixels);
  AdvisePages(buffer.data(), buffer.capacity() * sizeof(PixelTriplet), pages);
  buffer.resize(pixels);
  return buffer;
}

const BenchCase kCases[] = {
    {"crop_1080p_to_720p", "1920×1080 → 1280×720, moving crop", 1920, 1080, 1280, 720, true},
    {"enlarge_480p_to_1080p", "720×480 → 1920×1080", 720, 480, 1920, 1080, false},
    {"halve_2160p_to_1080p", "3840×2160 → 1920×1080", 3840, 2160, 1920, 1080, false},
    {"enlarge_720p_to_1080p", "1280×720 → 1920×1080", 1280, 720, 1920, 1080, false},
};

struct Level {
  KernelSet set;
  const char* title;  // for the table
  const char* plugin;  // the copy of the plug-in held to this set
  zimg_cpu_type_e zimg_cpu;
};

// zimg's AVX-512 level that includes VNNI, which Vandrel's AVX-512 set needs
// too (with VBMI).
const Level kLevels[] = {
    {KernelSet::kPlain, "plain", VANDREL_PLUGIN_PLAIN, ZIMG_CPU_NONE},
    {KernelSet::kSse2, "SSE2", VANDREL_PLUGIN_SSE2, ZIMG_CPU_X86_SSE2},
    {KernelSet::kAvx2, "AVX2", VANDREL_PLUGIN_AVX2, ZIMG_CPU_X86_AVX2},
    {KernelSet::kAvx512, "AVX-512", VANDREL_PLUGIN_AVX512, ZIMG_CPU_X86_AVX512_CLX},
};
static_assert(sizeof kLevels / sizeof kLevels[0] == kKernelSetCount,
              "every kernel set is measured against zimg");

// The moving crop: every frame between these keyframes has its own
// fractional margins on all four sides (hundredths of a pixel).
constexpr int32_t kLastFrame = 100000;
constexpr Key kCropFirst = {0, 1250, 830, 2017, 1533};
constexpr Key kCropLast = {kLastFrame, 9050, 7020, 12010, 15030};

// The plug-in on the stand-in host, set up for one case.
class PluginFrames {
 public:
  PluginFrames(const BenchCase& c, const char* plugin, Pages pages)
      : case_(c), host_(plugin), buffers_(std::max(c.source_width, c.width), 0) {
    // The buffers of the size the editor gives, on the pages asked for.
    buffers_.lines = std::max(c.source_height, c.height);
    const size_t pixels = size_t(buffers_.line_stride) * buffers_.lines;
    buffers_.frame = HostBuffer(pixels, pages);
    buffers_.work = HostBuffer(pixels, pages);
    testing::FillRandom(buffers_, 11, -32768, 32767);
    source_.assign(buffers_.frame.begin(),
                   buffers_.frame.begin() + size_t(buffers_.line_stride) * c.source_height);
    host_.block() = c.moving ? testing::MakeBlock({kCropFirst, kCropLast})
                             : testing::MakeBlock({{0, 0, 0, 0, 0}, {kLastFrame, 0, 0, 0, 0}});
    host_.track(TrackWidth) = c.width;
    host_.track(TrackHeight) = c.height;
  }

  // The callback filters the frame buffer in place: each frame starts from a
  // fresh copy of the source, made before the clock starts.
  FrameRecord Prepare(int32_t frame) {
    std::copy(source_.begin(), source_.end(), buffers_.frame.begin());
    return host_.MakeFrameRecord(buffers_, case_.source_width, case_.source_height, frame);
  }
  bool Filter(FrameRecord& record) { return host_.FilterFrame(record) == 1; }

 private:
  const BenchCase& case_;
  StandinHost host_;
  FrameBuffers buffers_;
  std::vector<PixelTriplet> source_;
};

// Three 16-bit planes, rows 64-byte aligned as zimg's widest kernels want.
struct Planes {
  Planes(int32_t width, int32_t height, Pages pages)
      : stride((size_t(width) * 2 + 63) / 64 * 64),
        data(static_cast<uint8_t*>(std::aligned_alloc(64, stride * height * 3)), std::free),
        lines(height) {
    AdvisePages(data.get(), stride * height * 3, pages);
  }
  uint8_t* Plane(int p) const { return data.get() + stride * lines * p; }
  size_t stride;
  std::unique_ptr<uint8_t, decltype(&std::free)> data;
  int32_t lines;
};

// zimg on the same job: its graph built once, for the crop of frame 0.
class ZimgFrames {
 public:
  ZimgFrames(const BenchCase& c, zimg_cpu_type_e cpu, Pages pages)
      : pristine_(c.source_width, c.source_height, pages),
        in_(c.source_width, c.source_height, pages),
        out_(c.width, c.height, pages) {
    std::mt19937 rng(11);
    for (size_t i = 0; i < Bytes(pristine_); ++i) pristine_.data.get()[i] = uint8_t(rng());
    for (int p = 0; p < 3; ++p) {
      source_.plane[p] = {in_.Plane(p), ptrdiff_t(in_.stride), ZIMG_BUFFER_MAX};
      output_.plane[p] = {out_.Plane(p), ptrdiff_t(out_.stride), ZIMG_BUFFER_MAX};
    }
    graph_ = Build(c, cpu);
    if (graph_ == nullptr) {
      char message[256];
      zimg_get_last_error(message, sizeof message);
      error_ = message;
      return;
    }
    size_t tmp_size = 0;
    zimg_filter_graph_get_tmp_size(graph_, &tmp_size);
    tmp_size = (tmp_size + 63) / 64 * 64;
    tmp_.reset(std::aligned_alloc(64, tmp_size));
    AdvisePages(tmp_.get(), tmp_size, pages);
  }
  ~ZimgFrames() { zimg_filter_graph_free(graph_); }
  ZimgFrames(const ZimgFrames&) = delete;
  ZimgFrames& operator=(const ZimgFrames&) = delete;

  const std::string& error() const { return error_; }
  // A fresh copy of the source, as the plug-in gets, so that neither side
  // finds more of its source in the caches.
  void Prepare() { std::copy_n(pristine_.data.get(), Bytes(pristine_), in_.data.get()); }
  bool Process() {
    return zimg_filter_graph_process(graph_, &source_, &output_, tmp_.get(), nullptr, nullptr,
                                     nullptr, nullptr) == ZIMG_ERROR_SUCCESS;
  }

 private:
  static size_t Bytes(const Planes& planes) { return planes.stride * planes.lines * 3; }

  static zimg_filter_graph* Build(const BenchCase& c, zimg_cpu_type_e cpu) {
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
    double left = 0, top = 0, right = 0, bottom = 0;  // source pixels
    if (c.moving) {
      left = kCropFirst.left * 0.01;
      top = kCropFirst.top * 0.01;
      right = kCropFirst.right * 0.01;
      bottom = kCropFirst.bottom * 0.01;
    }
    source.width = c.source_width;
    source.height = c.source_height;
    source.active_region.left = left;
    source.active_region.top = top;
    source.active_region.width = c.source_width - left - right;
    source.active_region.height = c.source_height - top - bottom;
    output.width = c.width;
    output.height = c.height;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_LANCZOS;
    params.filter_param_a = 3;
    params.cpu_type = cpu;
    return zimg_filter_graph_build(&source, &output, &params);
  }

  Planes pristine_;
  Planes in_;
  Planes out_;
  zimg_image_buffer_const source_{ZIMG_API_VERSION, {}};
  zimg_image_buffer output_{ZIMG_API_VERSION, {}};
  zimg_filter_graph* graph_ = nullptr;
  std::unique_ptr<void, decltype(&std::free)> tmp_{nullptr, std::free};
  std::string error_;
};

// The other build's folder given with --baseline, or empty.
std::string baseline_folder;

// The baseline's copy of a level's plug-in: the same file name in its folder.
std::string BaselinePlugin(const Level& level) {
  const std::string path = level.plugin;
  return baseline_folder + "/" + path.substr(path.find_last_of('/') + 1);
}

// One frame of a copy of the plug-in, the callback timed; `filtered` turns
// false if it fails.
double TimeFrame(PluginFrames& plugin, int32_t frame, bool& filtered) {
  FrameRecord record = plugin.Prepare(frame);
  const Clock::time_point start = Clock::now();
  filtered = plugin.Filter(record) && filtered;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One frame of Vandrel, then one of zimg, per iteration. The iteration's time
// is Vandrel's; the counters give both, per frame, and their ratio. With a
// baseline, one frame of it too, before or after Vandrel's in turn.
void RunPair(benchmark::State& state, const BenchCase& c, const Level& level, Pages pages) {
  if (!KernelSetAvailable(level.set)) {
    state.SkipWithError("this processor does not run the kernel set");
    return;
  }
  PluginFrames vandrel(c, level.plugin, pages);
  std::unique_ptr<PluginFrames> baseline;
  if (!baseline_folder.empty()) {
    try {
      baseline = std::make_unique<PluginFrames>(c, BaselinePlugin(level).c_str(), pages);
    } catch (const std::exception& e) {
      state.SkipWithError(("the baseline: " + std::string(e.what())).c_str());
      return;
    }
  }
  ZimgFrames zimg(c, level.zimg_cpu, pages);
  if (!zimg.error().empty()) {
    state.SkipWithError(zimg.error().c_str());
    return;
  }
  double vandrel_seconds = 0, zimg_seconds = 0, baseline_seconds = 0;
  int32_t frame = 0;
  for (auto _ : state) {
    bool filtered = true;
    if (baseline && frame % 2 == 0) baseline_seconds += TimeFrame(*baseline, frame, filtered);
    const double vandrel_frame = TimeFrame(vandrel, frame, filtered);
    if (baseline && frame % 2 == 1) baseline_seconds += TimeFrame(*baseline, frame, filtered);
    zimg.Prepare();
    const Clock::time_point zimg_start = Clock::now();
    const bool processed = zimg.Process();
    const Clock::time_point zimg_end = Clock::now();
    if (!filtered || !processed) {
      state.SkipWithError(filtered ? "zimg failed" : "the frame callback failed");
      break;
    }
    vandrel_seconds += vandrel_frame;
    zimg_seconds += std::chrono::duration<double>(zimg_end - zimg_start).count();
    state.SetIterationTime(vandrel_frame);
    frame = (frame + 1) % kLastFrame;
  }
  const double frames = double(state.iterations());
  state.counters["vandrel_ms"] = vandrel_seconds * 1e3 / frames;
  state.counters["zimg_ms"] = zimg_seconds * 1e3 / frames;
  state.counters["vandrel/zimg"] = vandrel_seconds / zimg_seconds;
  if (baseline) state.counters["vandrel/baseline"] = vandrel_seconds / baseline_seconds;
}

std::string RunName(const Level& level, const BenchCase& c, const PageKind& pages) {
  return std::string(KernelSetName(level.set)) + "/" + c.name + "/" + pages.name;
}

// The page kinds --pages= asks for: 4k (the default), 2m or both.
bool measure_pages[2] = {true, false};

// Keeps every repetition's counters, for the table after the runs.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that a captured run reads as plain text.
  TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Repetitions& r = runs_[run.run_name.function_name];
      r.vandrel_ms.push_back(run.counters.at("vandrel_ms"));
      r.zimg_ms.push_back(run.counters.at("zimg_ms"));
      r.ratio.push_back(run.counters.at("vandrel/zimg"));
      const auto against = run.counters.find("vandrel/baseline");
      if (against != run.counters.end()) r.against_baseline.push_back(against->second);
    }
  }

  // Markdown rows: the fastest repetition of each side, and the median and
  // range of the ratios measured side by side.
  void PrintTable() const {
    const char* build = sizeof(void*) == 8 ? "x86-64" : "i386";
    const bool with_baseline = !baseline_folder.empty();
    std::printf("\n| build | pages | kernels | case | Vandrel ms | zimg ms | Vandrel / zimg, median (range) |%s\n",
                with_baseline ? " Vandrel / baseline, median (range) |" : "");
    std::printf("|---|---|---|---|---|---|---|%s\n", with_baseline ? "---|" : "");
    for (const PageKind& pages : kPageKinds)
      for (const Level& level : kLevels)
        for (const BenchCase& c : kCases) {
          auto found = runs_.find(RunName(level, c, pages));
          if (found == runs_.end()) continue;
          const Repetitions& r = found->second;
          std::printf("| %s | %s | %s | %s | %.2f | %.2f | %s |", build, pages.title, level.title, c.title,
                      Min(r.vandrel_ms), Min(r.zimg_ms), Spread(r.ratio).c_str());
          if (with_baseline) std::printf(" %s |", Spread(r.against_baseline).c_str());
          std::printf("\n");
        }
  }

 private:
  struct Repetitions {
    std::vector<double> vandrel_ms, zimg_ms, ratio, against_baseline;
  };
  static double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
  // "median (lowest–highest)" of ratios.
  static std::string Spread(std::vector<double> v) {
    if (v.empty()) return "–";
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f–%.2f)", median, v.front(), v.back());
    return text;
  }
  std::map<std::string, Repetitions> runs_;
};

void RegisterAll() {
  for (const PageKind& pages : kPageKinds) {
    if (!measure_pages[static_cast<int>(pages.pages)]) continue;
    for (const Level& level : kLevels)
      for (const BenchCase& c : kCases)
        benchmark::RegisterBenchmark(
            RunName(level, c, pages).c_str(),
            [&level, &c, &pages](benchmark::State& s) { RunPair(s, c, level, pages.pages); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
  }
}

}  // namespace
}  // namespace vandrel

int main(int argc, char** argv) {
  // --baseline=DIR and --pages=4k|2m|both are this program's own; the rest
  // are Google Benchmark's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--baseline=", 0) == 0) {
      vandrel::baseline_folder = argument.substr(11);
    } else if (argument.rfind("--pages=", 0) == 0) {
      const std::string pages = argument.substr(8);
      if (pages != "4k" && pages != "2m" && pages != "both") {
        std::fprintf(stderr, "frame_bench: --pages= takes 4k, 2m or both\n");
        return 2;
      }
      vandrel::measure_pages[0] = pages != "2m";
      vandrel::measure_pages[1] = pages != "4k";
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  vandrel::RegisterAll();
  vandrel::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
