// One run of the renderer: the stand-in host loads the plug-in, sets it up
// for the clip, enters the keyframes through its tracks and filters every
// frame through its frame callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/input/clip.h"
#include "render/base/files.h"
#include "render/keys/keys.h"
#include "render/output/frame_writer.h"
#include "render/formats/pixel_formats.h"

namespace vandrel::render {

struct RenderOptions {
  std::string input;               // a path, "-" for standard input; empty for none
  std::string output;              // a path, or "-" for standard output
  bool overwrite = false;          // -y: existing regular files may be replaced
  std::vector<std::string> also;   // more outputs of the same frames, each of its own kind
  bool full_chroma = false;        // 4:4:4 out whatever the input's chroma
  Codec codec = Codec::kH264;      // --lossless: FFV1, in .mkv
  const PixelFormatName* pixel_format = nullptr;  // --pix-fmt: the output's chroma and depth
  int32_t width = 0;               // output size; 0 takes the input's
  int32_t height = 0;
  std::vector<KeyRequest> keys;
  int32_t kar_mode = 0;
  std::string block_file;          // restore this block instead of keys
  std::string save_block_file;
  std::string preview_file;
  std::string plugin;              // empty: DefaultPlugin()
  bool quiet = false;              // no progress line
  int32_t threads = 0;             // workers, each with its own plug-in; 0: one per core
  bool has_range = false;          // only frames range_first..range_last, inclusive
  int32_t range_first = 0;
  int32_t range_last = 0;
  // Called on the calling thread after each frame is written, with the
  // count written so far; a throw from it ends the run, nothing committed.
  std::function<void(int32_t done)> on_frame;
};

// The cores this process may run on.
int32_t DefaultThreads();

// Every output of a run, opened before any input is read so that a path
// that cannot be written, the input itself or a file that is not to be
// replaced is reported at once.
struct RenderOutputs {
  std::unique_ptr<OutputFile> video;
  std::vector<std::unique_ptr<OutputFile>> also;  // for RenderOptions::also, in its order
  std::unique_ptr<OutputFile> preview;  // null without a preview file
  std::unique_ptr<OutputFile> block;    // null without a block to save
};
// The video last: a FIFO waits for its reader there. Throws RenderError.
RenderOutputs OpenOutputs(const RenderOptions& options);

// The libvandrel.so beside this program, else the one this program was
// built with.
std::string DefaultPlugin();

// Throws RenderError or UsageError; lines about corrected keys and frames
// left uncropped go to standard error as they come. Commits the outputs.
void Render(Clip& clip, const RenderOptions& options, RenderOutputs& outputs);

}  // namespace vandrel::render
