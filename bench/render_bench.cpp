// vandrel-render end to end against the plug-in's frame callback alone, side
// by side in one run: a 1920x1080 8-bit 4:2:0 YUV4MPEG2 clip with a moving
// crop, resized to 1280x720, read from and written to a memory-backed folder
// (/dev/shm where there is one) so that no disk is measured. The render runs
// with 1, 2, 4 and 8 workers, from the YUV4MPEG2 clip and from the same clip
// as H.264 in MP4; after the runs, one line per run gives its best frame
// rate as a multiple of the callback's.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "render/input/open_clip.h"
#include "render/keys/keys.h"
#include "render/cli/render.h"
#include "standin/standin_host.h"
#include "tests/test_support.h"

namespace vandrel {
namespace {

constexpr int32_t kSourceWidth = 1920;
constexpr int32_t kSourceHeight = 1080;
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
// Long enough that setting up (loading a plug-in per worker, first touches
// of every buffer) does not hide the frame rate: 500 MB of input.
constexpr int32_t kFrames = 160;
// Every frame between the keys has its own fractional margins on all sides.
const char* const kFirstKey = "0:8.3,12.5,15.33,20.17";
const char* const kLastKey = "159:70.2,90.5,120.1,150.3";

std::string Folder() {
  static const std::string folder = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-render-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

// Smooth gradients with noise of `noise` levels (a power of 2), every frame
// different, as a YUV4MPEG2 file in the folder.
std::string WriteClip(const char* name, uint32_t noise) {
  const std::string file = Folder() + "/" + name;
  FILE* out = std::fopen(file.c_str(), "wb");
  std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", kSourceWidth, kSourceHeight);
  uint32_t state = 3;
  const size_t luma = size_t(kSourceWidth) * kSourceHeight;
  std::vector<uint8_t> frame(luma * 3 / 2);
  for (int32_t f = 0; f < kFrames; ++f) {
    for (size_t i = 0; i < frame.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      frame[i] = uint8_t((i % kSourceWidth + i / kSourceWidth + 3 * f) / 12 + (state >> 28) % noise);
    }
    std::fputs("FRAME\n", out);
    std::fwrite(frame.data(), 1, frame.size(), out);
  }
  std::fclose(out);
  return file;
}

std::string Clip() {
  static const std::string path = WriteClip("in.y4m", 16);
  return path;
}

// Such a clip as H.264 in MP4, what most users give vandrel-render, made
// once by an identity render. Its noise is slight (two levels): with the
// full noise it would be a video of a rare bit rate, whose decoding alone
// would be measured.
std::string VideoClip() {
  static const std::string path = [] {
    render::RenderOptions options;
    options.output = Folder() + "/in.mp4";
    options.keys = {render::ParseKey("0:0,0,0,0")};
    options.quiet = true;
    render::RenderOutputs outputs = render::OpenOutputs(options);
    auto clip = render::OpenClip(WriteClip("smooth.y4m", 2), render::ClipLength{}, false);
    render::Render(*clip, options, outputs);
    return options.output;
  }();
  return path;
}

void CountFrames(benchmark::State& state, int64_t frames_per_iteration) {
  // Each thread's frames over its own time, added up.
  state.counters["fps"] = benchmark::Counter(double(frames_per_iteration),
                                             benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kAvgThreads);
}

// The frame callback alone, as frame_bench measures it: the source frame is
// laid into the host's buffer outside the timing. Run on several threads at
// once, each with its own host, it shows how far the plug-in alone goes on
// this machine's cores and memory, its sources given for nothing.
void Callback(benchmark::State& state) {
  standin::StandinHost host(standin::DefaultPluginPath());
  standin::FrameBuffers buffers(kSourceWidth, kSourceHeight);
  testing::FillRandom(buffers, 11 + state.thread_index(), -8192, 8191);
  const auto source = buffers.frame;
  const render::KeyRequest first = render::ParseKey(kFirstKey);
  const render::KeyRequest last = render::ParseKey(kLastKey);
  const auto key = [](const render::KeyRequest& k) {
    return testing::Key{k.frame, k.margins[SideTop], k.margins[SideBottom], k.margins[SideLeft], k.margins[SideRight]};
  };
  host.block() = testing::MakeBlock({key(first), key(last)});
  host.track(TrackWidth) = kWidth;
  host.track(TrackHeight) = kHeight;
  int32_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(source.begin(), source.end(), buffers.frame.begin());
    FrameRecord record = host.MakeFrameRecord(buffers, kSourceWidth, kSourceHeight, frame);
    state.ResumeTiming();
    if (host.FilterFrame(record) != 1) state.SkipWithError("the frame callback failed");
    frame = (frame + 1) % kFrames;
  }
  CountFrames(state, 1);
}

// The whole clip through Render, as the command line runs it: the YUV4MPEG2
// clip, or with `video` the MP4 one (decoded with FFmpeg's own threads
// beside the workers), to YUV4MPEG2.
void Render(benchmark::State& state, bool video) {
  render::RenderOptions options;
  options.output = Folder() + "/out.y4m";
  options.width = kWidth;
  options.height = kHeight;
  options.keys = {render::ParseKey(kFirstKey), render::ParseKey(kLastKey)};
  options.quiet = true;
  options.threads = int32_t(state.range(0));
  options.overwrite = true;  // every iteration writes the same file
  const std::string input = video ? VideoClip() : Clip();
  for (auto _ : state) {
    render::RenderOutputs outputs = render::OpenOutputs(options);
    auto clip = render::OpenClip(input, render::ClipLength{}, false);
    render::Render(*clip, options, outputs);
  }
  CountFrames(state, kFrames);
}

// Keeps every run's best frame rate for the summary.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto found = run.counters.find("fps");
      if (found == run.counters.end()) continue;
      // "callback", "render/threads/1" ...: the name without its options.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      double& best = fps_[name];
      best = std::max(best, double(found->second));
    }
  }
  void PrintSummary() const {
    const auto callback = fps_.find("callback");
    if (callback == fps_.end()) return;
    std::printf("\nbest frames per second, and as a multiple of the frame callback's %.1f\n", callback->second);
    for (const auto& [name, fps] : fps_)
      if (name != "callback") std::printf("%-20s %8.1f fps  %5.2fx\n", name.c_str(), fps, fps / callback->second);
  }

 private:
  std::map<std::string, double> fps_;
};

}  // namespace
}  // namespace vandrel

int main(int argc, char** argv) {
  // Every iteration is a whole render: freed buffers stay in the process
  // for the next one, which would otherwise pay for 100 to 300 MB of fresh
  // memory again. vandrel-render, which renders once, leaves the C
  // library's adaptive thresholds alone.
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1) mallopt(M_TRIM_THRESHOLD, -1);  // the largest allowed; never trim
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("callback", vandrel::Callback)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("callbacks_side_by_side", vandrel::Callback)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Threads(8);
  for (const bool video : {false, true}) {
    auto* render =
        benchmark::RegisterBenchmark(video ? "render_mp4/threads" : "render/threads",
                                     [video](benchmark::State& state) { vandrel::Render(state, video); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3.0);
    for (int threads : {1, 2, 4, 8}) render->Arg(threads);
  }
  vandrel::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  std::system(("rm -rf '" + vandrel::Folder() + "'").c_str());
  return 0;
}
