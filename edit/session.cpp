#include "edit/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "edit/images.h"
#include "keyframes/crop_at_frame.h"
#include "render/base/errors.h"
#include "render/input/open_clip.h"
#include "render/base/files.h"
#include "render/base/planar_frame.h"
#include "render/cli/render.h"
#include "render/formats/y4m.h"

namespace vandrel::edit {

using render::kSides;
using render::RenderError;

namespace {

constexpr int32_t kJpegQuality = 85;
// The source view is drawn at most this wide on a screen; a wider frame is
// sent shrunk by a whole factor, which the page stretches back over the
// frame's own pixel grid, where the crop is drawn.
constexpr int32_t kSourceViewWidth = 1280;

Block ReadBlockFile(const std::string& path) {
  const std::string bytes = render::ReadSmallFile(path, sizeof(KeyframeBlock));
  if (bytes.size() != sizeof(KeyframeBlock))
    throw RenderError(path + ": a keyframe block is " + std::to_string(sizeof(KeyframeBlock)) + " bytes, this file has " +
                      (bytes.size() > sizeof(KeyframeBlock) ? "more" : std::to_string(bytes.size())));
  Block block;
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// An argument as a POSIX shell reads it back.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_-+=./:,@%") == std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int32_t Margin(KeyframeEntry entry, Side side) { return MarginOf(entry, side); }

std::string KeyText(const KeyframeEntry& entry) {
  return std::to_string(entry.frame) + ":" + render::FormatMargin(entry.top) + "," + render::FormatMargin(entry.bottom) +
         "," + render::FormatMargin(entry.left) + "," + render::FormatMargin(entry.right);
}

}  // namespace

Session::Session(const SessionOptions& options)
    : options_(options), frames_(std::make_unique<FrameSource>(options.clip, options.length)) {
  const render::ClipFormat& clip = format();
  width_ = options.width > 0 ? options.width : clip.layout.width;
  height_ = options.height > 0 ? options.height : clip.layout.height;
  Block restored{};
  if (!options.block_file.empty()) {
    restored = ReadBlockFile(options.block_file);
    KeyframeBlock block;
    std::memcpy(&block, restored.data(), sizeof(block));
    render::CheckBlock(block, clip.layout.width, clip.layout.height, options.block_file);
  }
  const std::string plugin = options.plugin.empty() ? render::DefaultPlugin() : options.plugin;
  try {
    host_ = std::make_unique<standin::StandinHost>(plugin);
  } catch (const std::runtime_error& error) {
    throw RenderError(error.what());
  }
  // As the editor does with a saved project: the block is back before the
  // plug-in hears of the clip.
  if (!options.block_file.empty()) host_->RestoreBlock(restored);
  SetUpHost();
  if (!options.keys.empty()) {
    for (const std::string& line : render::EnterKeys(*host_, options.keys, options.kar_mode))
      std::fprintf(stderr, "vandrel-edit: %s\n", line.c_str());
    render::CheckBlock(host_->block(), clip.layout.width, clip.layout.height, "the keys");
  }
  host_->SetTrack(TrackSwitch, 1);
}

Session::~Session() {
  CancelRender();
  if (render_thread_.joinable()) render_thread_.join();
}

// The editor's limits for the clip and the output size, then the size. Sent
// again for a new output size: message 1127 sets the ranges anew and leaves
// a seeded block alone.
void Session::SetUpHost() {
  const render::ClipFormat& clip = format();
  SystemInfo info{};
  info.min_width = std::min(clip.layout.width, width_);
  info.min_height = std::min(clip.layout.height, height_);
  info.max_width = std::max(clip.layout.width, width_);
  info.max_height = std::max(clip.layout.height, height_);
  info.frame_limit = std::max(clip.frame_count - 1, 1);
  host_->Setup(info, clip.layout.width, clip.layout.height);
  host_->SetTrack(TrackWidth, width_);
  host_->SetTrack(TrackHeight, height_);
  if (host_->track(TrackWidth) != width_ || host_->track(TrackHeight) != height_)
    throw RenderError("the plug-in does not take an output size of " + std::to_string(width_) + "x" +
                      std::to_string(height_));
  render::FrameLayout layout = clip.layout;
  layout.width = width_;
  layout.height = height_;
  output_ = std::make_unique<render::OutputConverter>(layout);
  buffers_ = std::make_unique<standin::FrameBuffers>(info.max_width, info.max_height);
}

SessionState Session::State() {
  std::lock_guard<std::mutex> hold(lock_);
  SessionState state;
  const render::ClipFormat& clip = format();
  state.source_width = clip.layout.width;
  state.source_height = clip.layout.height;
  state.frame_count = clip.frame_count;
  state.width = width_;
  state.height = height_;
  // Any size up to the larger of the source's and this 4K frame's.
  state.min_width = 32;
  state.min_height = 32;
  state.max_width = std::max(clip.layout.width, 3840);
  state.max_height = std::max(clip.layout.height, 2160);
  state.kar_mode = host_->track(TrackKarMode);
  state.selected = host_->track(TrackSwitch);
  const KeyframeBlock& block = host_->block();
  for (int32_t k = 1; k <= block.count && k <= kMaxKeyframes; ++k) {
    Key key;
    key.frame = block.entries[k].frame;
    for (Side side : kSides) key.margins[side] = Margin(block.entries[k], side);
    state.keys.push_back(key);
  }
  state.can_undo = !undo_.empty();
  state.can_redo = !redo_.empty();
  return state;
}

void Session::CheckKey(int32_t key) {
  if (key < 1 || key > host_->block().count)
    throw BadRequest("there is no key " + std::to_string(key) + " (keys 1 to " + std::to_string(host_->block().count) +
                     ")");
}

template <class EditFunction>
std::vector<std::string> Session::Edit(EditFunction&& edit) {
  std::lock_guard<std::mutex> hold(lock_);
  std::pair<Block, int32_t> before{host_->StoreBlock(), host_->track(TrackSwitch)};
  std::vector<std::string> notes = edit();
  if (host_->StoreBlock() != before.first) {
    undo_.push_back(before);
    redo_.clear();
  }
  return notes;
}

// The frame tracks as a user sets them: thousands first, then the rest. The
// plug-in keeps the key between its neighbours after each.
void Session::EnterFrame(int32_t frame) {
  frame = std::min(frame, host_->maximum(TrackKFrame) * 1000 + 999);
  host_->SetTrack(TrackKFrame, frame / 1000);
  host_->SetTrack(TrackFrame, frame % 1000);
}

// The margins that change, as a user types them: those that shrink first,
// so that the pair clamp (the edited side gives way to the other side of
// its axis) never sees a pair that is larger only in passing.
void Session::EnterMargins(const int32_t margins[4]) {
  const auto shown = [&](Side side) {
    return host_->track(WholeTrackOf(side)) * 100 + host_->track(FracTrackOf(side));
  };
  for (bool growing : {false, true})
    for (Side side : kSides) {
      const int32_t now = shown(side);
      if (now == margins[side] || (margins[side] > now) != growing) continue;
      host_->SetTrack(WholeTrackOf(side), margins[side] / 100);
      host_->SetTrack(FracTrackOf(side), margins[side] % 100);
    }
}

std::vector<std::string> Session::Differences(int32_t key, const int32_t margins[4]) {
  std::vector<std::string> notes;
  const KeyframeEntry& stored = host_->block().entries[host_->track(TrackSwitch)];
  for (Side side : kSides)
    if (Margin(stored, side) != margins[side])
      notes.push_back("key " + std::to_string(key) + ": " + render::SideName(side) + " " +
                      render::FormatMargin(margins[side]) + " was stored as " +
                      render::FormatMargin(Margin(stored, side)) +
                      (host_->track(TrackKarMode) != 0 ? " (the keep-aspect mode, or" : " (") +
                      " the limit of its axis, " + std::to_string(host_->maximum(WholeTrackOf(side))) + " px)");
  return notes;
}

std::vector<std::string> Session::Select(int32_t key) {
  std::lock_guard<std::mutex> hold(lock_);
  CheckKey(key);
  host_->SetTrack(TrackSwitch, key);
  return {};
}

std::vector<std::string> Session::SetMargins(int32_t key, const int32_t margins[4]) {
  for (Side side : kSides)
    if (margins[side] < 0 || margins[side] > 99999999)
      throw BadRequest(std::string("the ") + render::SideName(side) + " margin must be 0 or more hundredths of a pixel");
  return Edit([&] {
    CheckKey(key);
    host_->SetTrack(TrackSwitch, key);
    EnterMargins(margins);
    return Differences(key, margins);
  });
}

std::vector<std::string> Session::MoveKey(int32_t key, int32_t frame) {
  if (frame < 0) throw BadRequest("a frame is 0 or more");
  return Edit([&]() -> std::vector<std::string> {
    CheckKey(key);
    host_->SetTrack(TrackSwitch, key);
    EnterFrame(frame);
    const KeyframeBlock& block = host_->block();
    const int32_t stored = block.entries[key].frame;
    if (stored == frame) return {};
    return {"key " + std::to_string(key) + " stays between its neighbours (frames " +
            std::to_string(block.entries[key - 1].frame) + " and " + std::to_string(block.entries[key + 1].frame) +
            "): frame " + std::to_string(frame) + " was stored as " + std::to_string(stored)};
  });
}

std::vector<std::string> Session::AddKey(int32_t frame) {
  if (frame < 0 || frame >= format().frame_count)
    throw BadRequest("frame " + std::to_string(frame) + " is not in the clip");
  return Edit([&]() -> std::vector<std::string> {
    const KeyframeBlock before = host_->block();
    int32_t after = 0;  // the key before the new one, 0 for none
    for (int32_t k = 1; k <= before.count; ++k) {
      if (before.entries[k].frame == frame) throw Refused("key " + std::to_string(k) + " is at frame " +
                                                          std::to_string(frame) + " already");
      if (before.entries[k].frame < frame) after = k;
    }
    // The new key takes the crop that the frame shows now, to the nearest
    // hundredth.
    const CropMargins crop = InterpolateCrop(before, frame);
    const double sides[4] = {crop.top, crop.bottom, crop.left, crop.right};
    int32_t margins[4];
    for (Side side : kSides) margins[side] = static_cast<int32_t>(sides[side] * 100 + 0.005);

    // The plug-in inserts a copy of the selected key one frame after it:
    // after the key before the playhead, or after the first key when the
    // playhead comes before every key, which then moves to the playhead
    // while the copy takes its place.
    host_->SetTrack(TrackSwitch, std::max(after, 1));
    host_->SetTrack(TrackDelAdd, 1);
    if (host_->block().count == before.count) {
      if (before.count >= kMaxKeyframes)
        throw Refused("the plug-in holds at most " + std::to_string(kMaxKeyframes) + " keys: delete one first");
      const int32_t k = std::max(after, 1);
      throw Refused("the plug-in needs a free frame right after key " + std::to_string(k) + " (frame " +
                    std::to_string(before.entries[k].frame) + ") to insert a key");
    }
    if (after == 0) {
      host_->SetTrack(TrackSwitch, 1);
      EnterFrame(frame);
      EnterMargins(margins);
      host_->SetTrack(TrackSwitch, 2);
      EnterFrame(before.entries[1].frame);
      host_->SetTrack(TrackSwitch, 1);
    } else {
      EnterFrame(frame);
      EnterMargins(margins);
    }
    return Differences(host_->track(TrackSwitch), margins);
  });
}

std::vector<std::string> Session::DeleteKey(int32_t key) {
  return Edit([&]() -> std::vector<std::string> {
    CheckKey(key);
    const int32_t count = host_->block().count;
    host_->SetTrack(TrackSwitch, key);
    host_->SetTrack(TrackDelAdd, -1);
    if (host_->block().count == count)
      throw Refused("the plug-in keeps at least 2 keys: key " + std::to_string(key) + " was not deleted");
    return {};
  });
}

std::vector<std::string> Session::SetKarMode(int32_t mode) {
  if (mode < 0 || mode > 4) throw BadRequest("the keep-aspect mode is 0 (off) or 1 to 4");
  return Edit([&] {
    host_->SetTrack(TrackKarMode, mode);
    return std::vector<std::string>{};
  });
}

std::vector<std::string> Session::SetOutputSize(int32_t width, int32_t height) {
  const render::ClipFormat& clip = format();
  if (width < 32 || height < 32 || width > std::max(clip.layout.width, 3840) || height > std::max(clip.layout.height, 2160))
    throw BadRequest("an output size is 32x32 to " + std::to_string(std::max(clip.layout.width, 3840)) + "x" +
                     std::to_string(std::max(clip.layout.height, 2160)));
  std::lock_guard<std::mutex> hold(lock_);
  width_ = width;
  height_ = height;
  SetUpHost();
  return {};
}

void Session::RestoreState(const std::pair<Block, int32_t>& state) {
  // As the editor brings a block back: the bytes in place, the selection
  // kept within the keys, and a change report, which fits the " SWITCH"
  // range to the count; then the selection as it was, which shows that key
  // in the tracks.
  host_->RestoreBlock(state.first);
  const int32_t count = host_->block().count;
  host_->track(TrackSwitch) = std::min(host_->track(TrackSwitch), count);
  host_->SendTrackCode(kTrackChangeCode + TrackSwitch);
  host_->SetTrack(TrackSwitch, std::min(state.second, count));
}

void Session::Undo() {
  std::lock_guard<std::mutex> hold(lock_);
  if (undo_.empty()) throw Refused("nothing to undo");
  redo_.push_back({host_->StoreBlock(), host_->track(TrackSwitch)});
  RestoreState(undo_.back());
  undo_.pop_back();
}

void Session::Redo() {
  std::lock_guard<std::mutex> hold(lock_);
  if (redo_.empty()) throw Refused("nothing to redo");
  undo_.push_back({host_->StoreBlock(), host_->track(TrackSwitch)});
  RestoreState(redo_.back());
  redo_.pop_back();
}

Block Session::StoredBlock() {
  std::lock_guard<std::mutex> hold(lock_);
  return host_->StoreBlock();
}

CropMargins Session::CropAt(int32_t frame) {
  std::lock_guard<std::mutex> hold(lock_);
  return InterpolateCrop(host_->block(), frame);
}

std::vector<CropMargins> Session::Crops(int32_t first, int32_t last, int32_t step) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<CropMargins> crops;
  for (int64_t frame = first; frame <= last; frame += step)
    crops.push_back(InterpolateCrop(host_->block(), static_cast<int32_t>(frame)));
  return crops;
}

std::vector<uint8_t> Session::SourceJpeg(int32_t frame) {
  const FrameSource::Asking asking(*frames_);
  const auto source = frames_->Get(frame);
  const render::ClipFormat& clip = format();
  // The channels as the plug-in would take them: the converters' fast path.
  thread_local std::vector<PixelTriplet> channels;
  channels.resize(static_cast<size_t>(clip.layout.width) * clip.layout.height);
  frames_->converter().ToChannels(*source, 0, channels.data(), clip.layout.width);
  int32_t width, height;
  const std::vector<uint8_t> rgb = ChannelsToRgb(clip, channels.data(), clip.layout.width,
                                                 (clip.layout.width + kSourceViewWidth - 1) / kSourceViewWidth, width, height);
  return EncodeJpeg(rgb, width, height, kJpegQuality);
}

// One frame as a render's worker filters it (engine.cpp): each pass's
// channels into the host's frame buffer, the frame callback, and the
// filtered channels out, packed in the output's layout. The caller holds
// lock_.
render::FrameBytes Session::Filter(const render::SourceFrame& source) {
  const render::SourceConverter& converter = frames_->converter();
  const render::ClipFormat& clip = format();
  render::FrameBytes bytes(render::PackedFrameBytes(output_->layout()));
  const render::PlanarFrame planes = render::PackedPlanes(output_->layout(), bytes.data());
  for (int32_t pass = 0; pass < converter.passes(); ++pass) {
    converter.ToChannels(source, pass, buffers_->frame.data(), buffers_->line_stride);
    FrameRecord record = host_->MakeFrameRecord(*buffers_, clip.layout.width, clip.layout.height, source.index);
    if (host_->FilterFrame(record) != 1)
      throw RenderError("the plug-in could not filter frame " + std::to_string(source.index) + " (out of memory)");
    if (record.width != width_ || record.height != height_)
      throw RenderError("the plug-in returned frame " + std::to_string(source.index) + " at " +
                        std::to_string(record.width) + "x" + std::to_string(record.height));
    output_->FromChannels(record, pass, first_pass_, planes);
  }
  return bytes;
}

render::FrameBytes Session::OutputFrame(int32_t frame) {
  const FrameSource::Asking asking(*frames_);
  const auto source = frames_->Get(frame);
  std::lock_guard<std::mutex> hold(lock_);
  render::FrameBytes packed = Filter(*source);
  render::FrameBytes stored;
  stored.reserve(static_cast<size_t>(render::Y4mFrameBytes(output_->layout())));
  render::ForEachY4mRun(render::PackedPlanes(output_->layout(), packed.data()), [&](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    stored.insert(stored.end(), bytes, bytes + size);
  });
  return stored;
}

std::vector<uint8_t> Session::OutputPng(int32_t frame) {
  const FrameSource::Asking asking(*frames_);
  const auto source = frames_->Get(frame);
  std::vector<uint8_t> rgb;
  render::FrameLayout layout;
  {
    std::lock_guard<std::mutex> hold(lock_);
    render::FrameBytes bytes = Filter(*source);
    layout = output_->layout();
    const render::PlanarFrame planes = render::PackedPlanes(layout, bytes.data());
    // libswscale where it can: several times faster than the samples.
    if (!FrameToRgb(format(), planes, rgb)) {
      render::SampleFrame samples;
      output_->ToSamples(planes, samples);
      rgb = SamplesToRgb(format(), samples);
    }
  }
  return EncodePng(rgb, layout.width, layout.height);
}

void Session::Save(const std::string& path) {
  const Block block = StoredBlock();
  // Saving again replaces the file that the page saved before, as an
  // editor's save does; the clip itself is never replaced.
  render::OutputRules rules;
  rules.replace = true;
  rules.input = render::IdentityOf(options_.clip);
  rules.input_name = options_.clip;
  render::OutputFile out(path, rules);
  out.Write(block.data(), block.size());
  out.Commit();
}

std::vector<render::KeyRequest> Session::CurrentKeys() {
  std::vector<render::KeyRequest> keys;
  const KeyframeBlock& block = host_->block();
  for (int32_t k = 1; k <= block.count; ++k) {
    render::KeyRequest key;
    key.text = KeyText(block.entries[k]);
    key.frame = block.entries[k].frame;
    for (Side side : kSides) key.margins[side] = Margin(block.entries[k], side);
    keys.push_back(key);
  }
  return keys;
}

std::string Session::CommandLine(const std::string& output) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string line = "vandrel-render";
  if (options_.length.still_frames > 0) line += " --frames " + std::to_string(options_.length.still_frames);
  line += " --size " + std::to_string(width_) + "x" + std::to_string(height_);
  for (const render::KeyRequest& key : CurrentKeys()) line += " --key " + key.text;
  return line + " " + ShellWord(options_.clip) + " " + ShellWord(output);
}

void Session::StartRender(const std::string& output) {
  std::lock_guard<std::mutex> hold(render_lock_);
  if (render_.phase == RenderStatus::Phase::kRunning) throw Refused("a render is running; cancel it first");
  if (render_thread_.joinable()) render_thread_.join();
  render::RenderOptions options;
  // A render from the page replaces a file of that name, as it did before
  // -y existed; never the clip itself.
  options.input = options_.clip;
  options.output = output;
  options.overwrite = true;
  options.quiet = true;
  options.plugin = options_.plugin;
  {
    std::lock_guard<std::mutex> host(lock_);
    options.width = width_;
    options.height = height_;
    // The keys as vandrel-render takes them: with the aspect already in
    // their margins, entered with the mode off, they give the same block.
    options.keys = CurrentKeys();
  }
  auto outputs = std::make_shared<render::RenderOutputs>(render::OpenOutputs(options));
  cancel_ = false;
  render_ = RenderStatus{};
  render_.phase = RenderStatus::Phase::kRunning;
  render_.total = format().frame_count;
  render_.output = output;
  options.on_frame = [this](int32_t done) {
    if (cancel_) throw Refused("cancelled");
    std::lock_guard<std::mutex> status(render_lock_);
    render_.done = done;
  };
  render_thread_ = std::thread([this, options, outputs] {
    RenderStatus::Phase phase = RenderStatus::Phase::kDone;
    std::string message;
    try {
      // A clip of its own: the session's stays at the page's playhead.
      auto clip = render::OpenClip(options_.clip, options_.length, false);
      render::Render(*clip, options, *outputs);
    } catch (const Refused&) {
      phase = RenderStatus::Phase::kCancelled;
    } catch (const std::exception& error) {
      phase = RenderStatus::Phase::kFailed;
      message = error.what();
    }
    outputs->video.reset();  // an output not committed is removed here
    std::lock_guard<std::mutex> status(render_lock_);
    render_.phase = phase;
    render_.message = message;
  });
}

void Session::CancelRender() { cancel_ = true; }

RenderStatus Session::RenderProgress() {
  std::lock_guard<std::mutex> hold(render_lock_);
  return render_;
}

}  // namespace vandrel::edit
