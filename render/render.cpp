/*
 * Runs a whole render. It checks and restores a saved keyframe block, loads the plug-in and sets
 * it up with the editor's size and frame limits, and enters keys. It then feeds every clip frame
 * through the plug-in and writes the results as 4:4:4 YUV4MPEG2. Each frame is turned into the
 * plug-in's channels one pass at a time and filtered, and ChannelMapping joins the passes'
 * channels back into samples. The saved block is committed before the first frame, the optional
 * contact sheet is written after the last frame, and the video output is committed last of all.
 */
#include "render/render.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "render/channels.h"
#include "render/errors.h"
#include "render/files.h"
#include "render/preview.h"
#include "render/y4m.h"
#include "standin/standin_host.h"

namespace vandrel::render {

namespace {

using standin::FrameBuffers;
using standin::StandinHost;

// "frame n of N, f fps" on standard error, rewritten in place a few times a
// second, only when standard error is a terminal.
class Progress {
 public:
  // Progress is shown only when it is asked for and standard error is a terminal, so redirected
  // output gets no carriage-return lines.
  Progress(int32_t total, bool enabled) : total_(total), enabled_(enabled && isatty(STDERR_FILENO)) {}
  // Ends the rewritten line so that later messages start on a line of their own.
  ~Progress() {
    if (shown_) std::fputc('\n', stderr);
  }
  void Update(int32_t done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    // Updates are printed at most once every 200 ms, but the final count is always printed, so the
    // line ends at N of N.
    if (done != total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The rate is averaged over the whole run since construction, not over the last interval.
    std::fprintf(stderr, "\rframe %d of %d, %.1f fps ", done, total_, seconds > 0 ? done / seconds : 0.0);
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  int32_t total_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
};

std::unique_ptr<OutputFile> OpenIfGiven(const std::string& path) {
  return path.empty() ? nullptr : std::make_unique<OutputFile>(path);
}

// A failed plug-in load arrives as std::runtime_error and is rethrown as RenderError with the same
// message.
std::unique_ptr<StandinHost> LoadPlugin(const std::string& path) {
  try {
    return std::make_unique<StandinHost>(path);
  } catch (const std::runtime_error& error) {
    throw RenderError(error.what());
  }
}

std::array<uint8_t, sizeof(KeyframeBlock)> ReadBlockFile(const std::string& path) {
  // The file must be exactly one block long. A shorter file is reported with its size, and a
  // longer one only as "more".
  const std::string bytes = ReadSmallFile(path, sizeof(KeyframeBlock));
  if (bytes.size() != sizeof(KeyframeBlock))
    throw RenderError(path + ": a keyframe block is " + std::to_string(sizeof(KeyframeBlock)) +
                      " bytes, this file has " +
                      (bytes.size() > sizeof(KeyframeBlock) ? "more" : std::to_string(bytes.size())));
  std::array<uint8_t, sizeof(KeyframeBlock)> block;
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

}  // namespace

RenderOutputs OpenOutputs(const RenderOptions& options) {
  RenderOutputs outputs;
  outputs.block = OpenIfGiven(options.save_block_file);
  // The block and preview files are opened only when their paths are given; the video output is
  // always opened.
  outputs.preview = OpenIfGiven(options.preview_file);
  outputs.video = std::make_unique<OutputFile>(options.output);
  return outputs;
}

std::string DefaultPlugin() {
  char path[4096];
  // readlink adds no terminator, so the returned length bounds the string, and one byte of the
  // buffer is left spare.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length > 0) {
    const std::string self(path, static_cast<size_t>(length));
    // A readable libvandrel.so beside the executable wins; otherwise the host's default path is
    // used.
    const std::string beside = self.substr(0, self.rfind('/') + 1) + "libvandrel.so";
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  return standin::DefaultPluginPath();
}

void Render(Clip& clip, const RenderOptions& options, RenderOutputs& outputs) {
  const ClipFormat& format = clip.format();
  const int32_t in_width = format.width;
  const int32_t in_height = format.height;
  // A size of zero or less keeps the input's size.
  const int32_t out_width = options.width > 0 ? options.width : in_width;
  const int32_t out_height = options.height > 0 ? options.height : in_height;

  std::array<uint8_t, sizeof(KeyframeBlock)> restored{};
  // A restored block is checked against the input size before the plug-in is loaded.
  if (!options.block_file.empty()) {
    restored = ReadBlockFile(options.block_file);
    KeyframeBlock block;
    std::memcpy(&block, restored.data(), sizeof(block));
    CheckBlock(block, in_width, in_height, options.block_file);
  }

  std::unique_ptr<StandinHost> host = LoadPlugin(options.plugin.empty() ? DefaultPlugin() : options.plugin);
  // As the editor does with a saved project: the block is back before the
  // plug-in hears of the clip.
  if (!options.block_file.empty()) host->RestoreBlock(restored);

  // The editor's limits for this clip. The plug-in needs two keyframes at
  // distinct frames, so a one-frame clip still gets a frame limit of 1.
  SystemInfo info{};
  // The range spans both sizes: 1920x1080 in and 1280x720 out give a minimum of 1280x720 and a
  // maximum of 1920x1080.
  info.min_width = std::min(in_width, out_width);
  info.min_height = std::min(in_height, out_height);
  info.max_width = std::max(in_width, out_width);
  info.max_height = std::max(in_height, out_height);
  // For example, 100 frames give a limit of 99.
  info.frame_limit = std::max(format.frame_count - 1, 1);
  host->Setup(info, in_width, in_height);

  host->SetTrack(TrackWidth, out_width);
  host->SetTrack(TrackHeight, out_height);
  // Reading the tracks back shows whether the plug-in kept the size it was given; if not, the
  // error lists its allowed ranges.
  if (host->track(TrackWidth) != out_width || host->track(TrackHeight) != out_height)
    throw RenderError("the plug-in does not take an output size of " + std::to_string(out_width) + "x" +
                      std::to_string(out_height) + " (width " + std::to_string(host->minimum(TrackWidth)) +
                      " to " + std::to_string(host->maximum(TrackWidth)) + ", height " +
                      std::to_string(host->minimum(TrackHeight)) + " to " +
                      std::to_string(host->maximum(TrackHeight)) + ")");

  if (!options.keys.empty()) {
    for (const std::string& line : EnterKeys(*host, options.keys, options.kar_mode)) Note(line);
    // Entered keys are checked in the same way as a restored block.
    CheckBlock(host->block(), in_width, in_height, "the keys");
  }
  // This block, taken after the keys, is the one used for the coverage notes, the saved block file
  // and the crops drawn on the sheet.
  const KeyframeBlock block = host->block();
  for (const std::string& line : CoverageNotes(block, format.frame_count, options.block_file)) Note(line);

  if (outputs.block) {
    const auto bytes = host->StoreBlock();
    outputs.block->Write(bytes.data(), bytes.size());
    // The block file is committed before any frame is rendered.
    outputs.block->Commit();
  }

  OutputFile& out = *outputs.video;
  // The header is 4:4:4 at the output size and the clip's depth, matching the full-resolution
  // SampleFrame filled below.
  const std::string header = Y4mHeader444(format.stream, out_width, out_height, format.bit_depth);
  out.Write(header.data(), header.size());

  std::unique_ptr<ContactSheet> sheet;
  if (outputs.preview) sheet = std::make_unique<ContactSheet>(format, out_width, out_height);

  const ChannelMapping mapping(format.bit_depth);
  // The buffers are sized at the largest width and height given to Setup.
  FrameBuffers buffers(info.max_width, info.max_height);
  const size_t out_samples = static_cast<size_t>(out_width) * out_height;
  // There is one set of output planes for each pass, and they are joined sample by sample after
  // the last pass.
  std::vector<int16_t> filtered[2][3];
  for (auto& pass : filtered)
    for (auto& plane : pass) plane.resize(out_samples);
  Picture picture;
  SampleFrame frame;
  frame.Resize(out_width, out_height);
  std::vector<uint8_t> bytes;
  Progress progress(format.frame_count, !options.quiet);

  for (int32_t index = 0; index < format.frame_count; ++index) {
    clip.NextFrame(picture);
    // Each pass turns every picture sample into that pass's channel value and filters the same
    // frame separately.
    for (int32_t pass = 0; pass < mapping.passes(); ++pass) {
      for (int32_t y = 0; y < in_height; ++y) {
        // Rows are written packed at the input width, one PixelTriplet per pixel.
        PixelTriplet* row = &buffers.At(buffers.frame, 0, y);
        const size_t first = static_cast<size_t>(y) * in_width;
        for (int32_t x = 0; x < in_width; ++x)
          for (int32_t c = 0; c < 3; ++c)
            row[x].channel[c] = mapping.ToChannel(picture.planes[c][first + x], pass);
      }
      FrameRecord record = host->MakeFrameRecord(buffers, in_width, in_height, index);
      // FilterFrame returns 1 on success; any other result is reported as running out of memory.
      if (host->FilterFrame(record) != 1)
        throw RenderError("the plug-in could not filter frame " + std::to_string(index) + " (out of memory)");
      // The copy below reads out_width by out_height pixels, so a frame of any other size is
      // refused.
      if (record.width != out_width || record.height != out_height)
        throw RenderError("the plug-in returned frame " + std::to_string(index) + " at " +
                          std::to_string(record.width) + "x" + std::to_string(record.height));
      for (int32_t y = 0; y < out_height; ++y) {
        // The plug-in's rows are stepped by line_stride, not by the output width.
        const PixelTriplet* row = record.frame_buffer + static_cast<size_t>(y) * record.line_stride;
        const size_t first = static_cast<size_t>(y) * out_width;
        for (int32_t x = 0; x < out_width; ++x)
          for (int32_t c = 0; c < 3; ++c) filtered[pass][c][first + x] = row[x].channel[c];
      }
    }
    for (int32_t c = 0; c < 3; ++c)
      for (size_t i = 0; i < out_samples; ++i) {
        // ChannelMapping joins the two passes' channel values back into one sample at the clip's
        // depth.
        const int16_t channels[2] = {filtered[0][c][i], filtered[1][c][i]};
        frame.planes[c][i] = mapping.ToSample(channels);
      }
    EncodeY4mFrame(frame, format.bit_depth, bytes);
    out.Write(bytes.data(), bytes.size());
    // The sheet gets the unfiltered source picture, the crop the block gives at this frame and the
    // filtered frame.
    if (sheet && sheet->Wants(index)) sheet->Add(index, picture, CropAt(block, index), frame);
    // Progress counts a frame once it has been written, so the last update reads N of N.
    progress.Update(index + 1);
  }
  // The sheet is written only once every frame is done, and the video output is committed after
  // it.
  if (sheet) sheet->Write(*outputs.preview);
  out.Commit();
}

}  // namespace vandrel::render
