// One editing session: a clip, and the plug-in on a stand-in host that holds
// the keys. The page's edits reach the plug-in only as a person's would in
// the editor (tracks set, requests sent), so clamping, aspect keeping and the
// key limits are the plug-in's own; the session reads back what it stored.
// Every method may be called from any thread; the host is used by one at a
// time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "edit/frame_source.h"
#include "common/host_records.h"
#include "pipeline/axis_plan.h"
#include "render/input/clip.h"
#include "render/convert/convert.h"
#include "render/keys/keys.h"
#include "standin/standin_host.h"

namespace vandrel::edit {

using Block = std::array<uint8_t, sizeof(KeyframeBlock)>;

struct SessionOptions {
  std::string clip;                  // the path as given, also for the command line
  render::ClipLength length;         // --frames for a still
  int32_t width = 0;                 // output size; 0 takes the clip's
  int32_t height = 0;
  std::vector<render::KeyRequest> keys;
  int32_t kar_mode = 0;
  std::string block_file;            // restore this block instead of keys
  std::string plugin;                // empty: the one beside the program
};

// An edit the plug-in would not make: the block is as before. The message
// says why, in words for the page.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A malformed or impossible request (a key that does not exist, a size out
// of range): 400 for the page.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Key {
  int32_t frame = 0;
  int32_t margins[4] = {};  // hundredths of a pixel, in Side order
};

struct SessionState {
  int32_t source_width = 0;
  int32_t source_height = 0;
  int32_t frame_count = 0;
  int32_t width = 0;   // output
  int32_t height = 0;
  int32_t min_width = 0, max_width = 0, min_height = 0, max_height = 0;  // what "width" and "height" take
  int32_t kar_mode = 0;
  int32_t selected = 1;  // " SWITCH": 1 to the key count
  std::vector<Key> keys;
  bool can_undo = false;
  bool can_redo = false;
};

// Where a render started from the page is.
struct RenderStatus {
  enum class Phase { kIdle, kRunning, kDone, kFailed, kCancelled } phase = Phase::kIdle;
  int32_t done = 0;   // frames written
  int32_t total = 0;
  std::string output;
  std::string message;  // the failure, one line
};

class Session {
 public:
  // Opens the clip and the plug-in and enters the keys or the block, as
  // vandrel-render does. Throws render::RenderError or render::UsageError.
  explicit Session(const SessionOptions& options);
  ~Session();

  SessionState State();
  const render::ClipFormat& format() const { return frames_->format(); }
  const SessionOptions& options() const { return options_; }

  // Edits. Each returns lines about values that the plug-in stored other
  // than asked (a key kept between its neighbours, a margin pair clamped);
  // each throws Refused when the plug-in refused the edit, BadRequest for
  // a key number or value that cannot be.
  std::vector<std::string> Select(int32_t key);
  std::vector<std::string> SetMargins(int32_t key, const int32_t margins[4]);
  std::vector<std::string> MoveKey(int32_t key, int32_t frame);
  std::vector<std::string> AddKey(int32_t frame);
  std::vector<std::string> DeleteKey(int32_t key);
  std::vector<std::string> SetKarMode(int32_t mode);
  std::vector<std::string> SetOutputSize(int32_t width, int32_t height);
  // Throw Refused when there is nothing to undo or redo.
  void Undo();
  void Redo();

  Block StoredBlock();
  // The crop that the plug-in interpolates at `frame`.
  CropMargins CropAt(int32_t frame);
  std::vector<CropMargins> Crops(int32_t first, int32_t last, int32_t step);

  // The source frame as a JPEG, for the page to draw the crop over; a frame
  // wider than the view is sent smaller.
  std::vector<uint8_t> SourceJpeg(int32_t frame);
  // The output frame exactly as vandrel-render writes it into a YUV4MPEG2
  // file ("FRAME" line included), filtered by the session's plug-in.
  render::FrameBytes OutputFrame(int32_t frame);
  // The same frame as a PNG, 8-bit R'G'B'.
  std::vector<uint8_t> OutputPng(int32_t frame);

  // Writes the keyframe block to `path` with vandrel-render's output rules.
  // Throws render::RenderError.
  void Save(const std::string& path);
  // The vandrel-render command line that renders the same keys into
  // `output`, each argument quoted for a POSIX shell where needed.
  std::string CommandLine(const std::string& output);

  // A render of the current keys into `output`, on threads of its own; the
  // session stays usable meanwhile. Throws Refused while one runs, and
  // render::RenderError when the output cannot be written.
  void StartRender(const std::string& output);
  void CancelRender();
  RenderStatus RenderProgress();

 private:
  void SetUpHost();
  render::FrameBytes Filter(const render::SourceFrame& source);
  void EnterFrame(int32_t frame);
  void EnterMargins(const int32_t margins[4]);
  void CheckKey(int32_t key);
  std::vector<std::string> Differences(int32_t key, const int32_t margins[4]);
  // Runs an edit: keeps the block for undo when the edit changed it.
  template <class Edit>
  std::vector<std::string> Edit(Edit&& edit);
  void RestoreState(const std::pair<Block, int32_t>& state);
  std::vector<render::KeyRequest> CurrentKeys();

  SessionOptions options_;
  std::unique_ptr<FrameSource> frames_;
  std::mutex lock_;  // the host and everything below
  std::unique_ptr<standin::StandinHost> host_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<render::OutputConverter> output_;
  std::unique_ptr<standin::FrameBuffers> buffers_;
  std::vector<PixelTriplet> first_pass_;
  std::vector<std::pair<Block, int32_t>> undo_;  // block and selection before each edit
  std::vector<std::pair<Block, int32_t>> redo_;

  std::mutex render_lock_;  // the render's status and thread
  RenderStatus render_;
  std::atomic<bool> cancel_{false};
  std::thread render_thread_;
};

}  // namespace vandrel::edit
