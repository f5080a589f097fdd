#include "render/cli/render.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "render/convert/convert.h"
#include "render/engine/engine.h"
#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/base/progress_line.h"
#include "render/output/frame_writer.h"
#include "render/preview/preview.h"
#include "render/formats/y4m.h"
#include "standin/standin_host.h"

namespace vandrel::render {

namespace {

using standin::StandinHost;

// "frame n of N, f fps" on the progress line.
class Progress {
 public:
  Progress(int32_t total, bool enabled) : total_(total), line_(enabled) {}
  void Update(int32_t done) {
    const auto now = ProgressLine::Clock::now();
    if (!line_.Due(done == total_, now)) return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char text[80];
    std::snprintf(text, sizeof text, "frame %d of %d, %.1f fps ", done, total_, seconds > 0 ? done / seconds : 0.0);
    line_.Show(text);
  }

 private:
  int32_t total_;
  ProgressLine line_;
  ProgressLine::Clock::time_point start_ = ProgressLine::Clock::now();
};

// YUV4MPEG2 holds one rate: the frames of a clip whose frames come at
// their own, varying times are written evenly spaced. Said once, at the
// first frame more than half a frame away from where the rate puts it.
class EvenTimesNote {
 public:
  EvenTimesNote(const Clip& clip, int32_t first) : clip_(clip), first_(first) {
    const ClipFormat& format = clip.format();
    const double num = format.presentation.frame_rate.num, den = format.presentation.frame_rate.den;
    if (num > 0 && den > 0 && format.time_base.num > 0)
      step_ = den * format.time_base.den / (num * format.time_base.num);
  }
  void Check(int32_t index) {
    FrameTime time;
    if (said_ || step_ <= 0 || !clip_.TimeOf(index, time)) return;
    if (index == first_) start_ = time.pts;
    if (std::fabs(static_cast<double>(time.pts - start_) - (index - first_) * step_) <= step_ / 2) return;
    said_ = true;
    const ClipFormat& format = clip_.format();
    char rate[32];
    std::snprintf(rate, sizeof(rate), "%.4g", format.time_base.den / (step_ * format.time_base.num));
    Note(std::string("the input's frames come at varying times; YUV4MPEG2 holds one rate, so they are written "
                     "evenly spaced, ") + rate + " a second");
  }

 private:
  const Clip& clip_;
  int32_t first_;
  double step_ = 0;  // one frame at the rate, in the clip's time base
  int64_t start_ = 0;
  bool said_ = false;
};

// Where the engine's frames go in one run: the writers (those that place
// frames by position as each is converted, the others in order), the
// contact sheet, the note on even times and the progress.
class RunSink : public FrameSink {
 public:
  RunSink(const FrameRun& run, const OutputConverter& output, const KeyframeBlock& block, ContactSheet* sheet,
          EvenTimesNote* even_times, const RenderOptions& options)
      : first_(run.first),
        output_(output),
        block_(block),
        sheet_(sheet),
        even_times_(even_times),
        options_(options),
        progress_(run.last - run.first + 1, !options.quiet) {}
  void AddWriter(FrameWriter& writer) { (writer.PlacesFrames() ? placing_ : in_order_).push_back(&writer); }

  bool WantsSource(int32_t index) const override { return sheet_ != nullptr && sheet_->Wants(index); }
  bool Paces() const override {
    return std::any_of(in_order_.begin(), in_order_.end(), [](const FrameWriter* writer) { return writer->Encodes(); });
  }
  void Place(const FilteredFrame& frame) override {
    for (FrameWriter* writer : placing_) writer->Place(frame.index - first_, frame.planes);
  }
  void Take(const FilteredFrame& frame) override {
    for (FrameWriter* writer : in_order_) writer->Write(frame.planes);
    if (even_times_) even_times_->Check(frame.index);
    if (frame.has_source) {
      output_.ToSamples(frame.planes, samples_);
      sheet_->Add(frame.index, frame.source, InterpolateCrop(block_, frame.index), samples_);
    }
    const int32_t done = frame.index - first_ + 1;
    progress_.Update(done);
    if (options_.on_frame) options_.on_frame(done);
    ReportFrame(frame.index + 1);
  }

 private:
  int32_t first_;
  const OutputConverter& output_;
  const KeyframeBlock& block_;
  ContactSheet* sheet_;        // null without a preview
  EvenTimesNote* even_times_;  // null without a YUV4MPEG2 output
  const RenderOptions& options_;
  std::vector<FrameWriter*> placing_;
  std::vector<FrameWriter*> in_order_;
  SampleFrame samples_;
  Progress progress_;
};

std::unique_ptr<StandinHost> LoadPlugin(const std::string& path) {
  try {
    return std::make_unique<StandinHost>(path);
  } catch (const std::runtime_error& error) {
    throw RenderError(error.what());
  }
}

std::array<uint8_t, sizeof(KeyframeBlock)> ReadBlockFile(const std::string& path) {
  const std::string bytes = ReadSmallFile(path, sizeof(KeyframeBlock));
  if (bytes.size() != sizeof(KeyframeBlock))
    throw RenderError(path + ": a keyframe block is " + std::to_string(sizeof(KeyframeBlock)) +
                      " bytes, this file has " +
                      (bytes.size() > sizeof(KeyframeBlock) ? "more" : std::to_string(bytes.size())));
  std::array<uint8_t, sizeof(KeyframeBlock)> block;
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

std::unique_ptr<OutputFile> OpenIfGiven(const std::string& path, const OutputRules& rules) {
  return path.empty() ? nullptr : std::make_unique<OutputFile>(path, rules);
}

// The editor's start-up messages, then the output size, which must hold.
void SetUp(StandinHost& host, const SystemInfo& info, const FrameRun& run) {
  host.Setup(info, run.source_width, run.source_height);
  host.SetTrack(TrackWidth, run.width);
  host.SetTrack(TrackHeight, run.height);
  if (host.track(TrackWidth) != run.width || host.track(TrackHeight) != run.height)
    throw RenderError("the plug-in does not take an output size of " + std::to_string(run.width) + "x" +
                      std::to_string(run.height) + " (width " + std::to_string(host.minimum(TrackWidth)) +
                      " to " + std::to_string(host.maximum(TrackWidth)) + ", height " +
                      std::to_string(host.minimum(TrackHeight)) + " to " +
                      std::to_string(host.maximum(TrackHeight)) + ")");
}

// Decodes the clip's first frame ahead (Clip::Prime) on a thread of its
// own, while the plug-ins load and the writers open: for a video file that
// is the decoder's first picture, some 0.2 s for 1080p H.264 on eight frame
// threads, against some 0.1 s for the rest. From the clip's start only, so
// that a render stopped before Wait() waits for one picture at most, not
// for the frames before a range.
class Primer {
 public:
  Primer(Clip& clip, int32_t first) {
    if (first != 0) return;
    SignalsBlocked blocked(AsynchronousSignals());
    thread_ = std::thread([this, &clip, first] {
      try {
        clip.Prime(first);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }
  ~Primer() {
    if (thread_.joinable()) thread_.join();
  }
  Primer(const Primer&) = delete;
  Primer& operator=(const Primer&) = delete;
  // Before the clip is read; throws what priming threw.
  void Wait() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace

RenderOutputs OpenOutputs(const RenderOptions& options) {
  OutputRules rules;
  rules.replace = options.overwrite;
  if (!options.input.empty()) {
    rules.input = IdentityOf(options.input);
    rules.input_name = options.input == "-" ? "standard input" : options.input;
  }
  RenderOutputs outputs;
  outputs.block = OpenIfGiven(options.save_block_file, rules);
  outputs.preview = OpenIfGiven(options.preview_file, rules);
  for (const std::string& path : options.also) outputs.also.push_back(std::make_unique<OutputFile>(path, rules));
  outputs.video = std::make_unique<OutputFile>(options.output, rules);
  return outputs;
}

std::string DefaultPlugin() {
  const std::string beside = BesideProgram("libvandrel.so");
  if (!beside.empty() && access(beside.c_str(), R_OK) == 0) return beside;
  return standin::DefaultPluginPath();
}

int32_t DefaultThreads() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0) return CPU_COUNT(&cores);
  return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

void Render(Clip& clip, const RenderOptions& options, RenderOutputs& outputs) {
  const ClipFormat& format = clip.format();
  const int32_t in_width = format.layout.width;
  const int32_t in_height = format.layout.height;
  const int32_t out_width = options.width > 0 ? options.width : in_width;
  const int32_t out_height = options.height > 0 ? options.height : in_height;

  FrameRun run;
  run.first = 0;
  run.last = format.frame_count - 1;
  if (options.has_range) {
    if (options.range_last > run.last)
      throw RenderError("--range " + std::to_string(options.range_first) + ":" +
                        std::to_string(options.range_last) + " ends past the clip's last frame, " +
                        std::to_string(run.last));
    run.first = options.range_first;
    run.last = options.range_last;
  }
  run.source_width = in_width;
  run.source_height = in_height;
  run.width = out_width;
  run.height = out_height;
  Primer primer(clip, run.first);

  std::array<uint8_t, sizeof(KeyframeBlock)> restored{};
  if (!options.block_file.empty()) {
    restored = ReadBlockFile(options.block_file);
    KeyframeBlock block;
    std::memcpy(&block, restored.data(), sizeof(block));
    CheckBlock(block, in_width, in_height, options.block_file);
  }

  // The editor's limits for this clip, also for a range: the plug-in's
  // frame limit is the whole clip's. It needs two keyframes at distinct
  // frames, so a one-frame clip still gets a frame limit of 1.
  SystemInfo info{};
  info.min_width = std::min(in_width, out_width);
  info.min_height = std::min(in_height, out_height);
  info.max_width = std::max(in_width, out_width);
  info.max_height = std::max(in_height, out_height);
  info.frame_limit = std::max(format.frame_count - 1, 1);
  const std::string plugin = options.plugin.empty() ? DefaultPlugin() : options.plugin;

  std::vector<std::unique_ptr<StandinHost>> hosts;
  hosts.push_back(LoadPlugin(plugin));
  StandinHost& first = *hosts.front();
  // As the editor does with a saved project: the block is back before the
  // plug-in hears of the clip.
  if (!options.block_file.empty()) first.RestoreBlock(restored);
  SetUp(first, info, run);

  if (!options.keys.empty()) {
    std::vector<KeyRequest> keys = options.keys;
    for (KeyRequest& key : keys) ResolveKey(key, in_width, in_height);
    for (const std::string& line : EnterKeys(first, keys, options.kar_mode)) Note(line);
    CheckBlock(first.block(), in_width, in_height, "the keys");
  }
  const KeyframeBlock block = first.block();
  for (const std::string& line : CoverageNotes(block, format.frame_count, options.block_file)) Note(line);
  const auto stored = first.StoreBlock();

  if (outputs.block) {
    outputs.block->Write(stored.data(), stored.size());
    outputs.block->Commit();
  }

  // The other workers' plug-ins get the keys as a saved project brings them
  // back, and must then hold exactly what the first one holds. They are
  // loaded side by side: each takes milliseconds, mostly in the loader.
  const int32_t frames = run.last - run.first + 1;
  const int32_t workers = std::min(options.threads > 0 ? options.threads : DefaultThreads(), frames);
  hosts.resize(static_cast<size_t>(workers));
  std::vector<std::exception_ptr> failures(hosts.size());
  {
    std::vector<std::thread> loaders;
    {
      SignalsBlocked blocked(AsynchronousSignals());
      for (size_t i = 1; i < hosts.size(); ++i)
        loaders.emplace_back([&, i] {
          try {
            hosts[i] = LoadPlugin(plugin);
            hosts[i]->RestoreBlock(stored);
            SetUp(*hosts[i], info, run);
            if (hosts[i]->StoreBlock() != stored)
              throw RenderError(
                  "the plug-in changed the restored keyframe block; cannot share the keys among workers");
          } catch (...) {
            failures[i] = std::current_exception();
          }
        });
    }
    for (std::thread& loader : loaders) loader.join();
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);

  OutputSettings settings;
  settings.codec = options.codec;
  settings.layout = format.layout;
  settings.layout.width = out_width;
  settings.layout.height = out_height;
  if (options.full_chroma) settings.layout.subsampling = Subsampling::k444;
  if (options.pixel_format != nullptr) {
    settings.layout.subsampling = options.pixel_format->subsampling;
    settings.layout.bit_depth = options.pixel_format->bit_depth;
    // Above 14 bits the plug-in filters a frame twice, the low bits in the
    // second pass, which a source of 14 bits or fewer does not have.
    if (settings.layout.bit_depth > 14 && format.layout.bit_depth <= 14)
      throw UsageError(std::string("--pix-fmt ") + options.pixel_format->name + ": the input has " +
                       std::to_string(format.layout.bit_depth) + " bits; give at most 14");
  }
  settings.colour = format.colour;
  settings.first_frame = run.first;
  settings.to_the_end = run.last == format.frame_count - 1;
  std::vector<std::unique_ptr<FrameWriter>> writers;
  std::unique_ptr<EvenTimesNote> even_times;
  const auto open_writer = [&](const std::string& path, OutputFile& file) {
    settings.kind = OutputKindFor(path, settings.codec);
    if (settings.kind == OutputKind::kY4m && !even_times) even_times = std::make_unique<EvenTimesNote>(clip, run.first);
    writers.push_back(OpenFrameWriter(settings, clip.format(), clip.AudioFile(), file, &clip));
  };
  open_writer(options.output, *outputs.video);
  for (size_t i = 0; i < options.also.size(); ++i) open_writer(options.also[i], *outputs.also[i]);
  // Once every output is known to take the frames.
  const std::string aspect = AspectNote(block, run.first, run.last, in_width, in_height, out_width, out_height);
  if (!aspect.empty()) Note(aspect);

  std::unique_ptr<ContactSheet> sheet;
  if (outputs.preview) sheet = std::make_unique<ContactSheet>(format, out_width, out_height, run.first, run.last);

  const OutputConverter output(settings.layout);
  RunSink sink(run, output, block, sheet.get(), even_times.get(), options);
  for (const auto& writer : writers) sink.AddWriter(*writer);
  primer.Wait();
  FilterFrames(clip, hosts, output, run, sink, ConverterCount(hosts.size(), static_cast<size_t>(DefaultThreads())));
  if (sheet) sheet->Write(*outputs.preview);
  for (const auto& writer : writers) writer->Finish();
}

}  // namespace vandrel::render
