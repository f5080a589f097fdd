// What every source of frames is to the rest of the renderer: a YUV4MPEG2
// stream, a video file that FFmpeg decodes, a still image repeated for a
// number of frames (each a reader, readers.h), or the built-in demo chart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/base/files.h"
#include "render/base/video_format.h"
#include "render/convert/convert.h"
#include "render/formats/clip_format.h"

namespace vandrel::render {

// A clip is asked its frames' times (FrameTimes) once it has read them.
class Clip : public FrameTimes {
 public:
  virtual ~Clip() = default;
  const ClipFormat& format() const { return format_; }
  // Reads frame `index` (0 to frame_count - 1) as stored. One thread reads,
  // mostly in ascending order, unless ReadsAnyFrame(); the converting is
  // left to converter().
  virtual void Read(int32_t index, SourceFrame& frame) = 0;
  // Read may run on several threads at once, for frames in any order.
  virtual bool ReadsAnyFrame() const { return false; }
  // Decodes ahead up to frame `index`, which the next Read then hands out
  // at once: a decoder's first picture can take a fifth of a second, which
  // the caller spends on other work meanwhile. Called on another thread,
  // before any Read, which waits until it has returned. Clips that need no
  // such time do nothing.
  virtual void Prime(int32_t /*index*/) {}
  const SourceConverter& converter() const { return *converter_; }
  // The file that the audio comes from, when there is audio to copy.
  virtual const InputFile* AudioFile() const { return nullptr; }

 protected:
  ClipFormat format_;
  std::unique_ptr<SourceConverter> converter_;
};

constexpr int32_t kMaxStillFrames = 1000000;

// How the user sized the clip: `still_frames` is the --frames value, for a
// still image; `stream_frames` the --length value, for a YUV4MPEG2 stream
// read once without buffering. 0 when not given.
struct ClipLength {
  int32_t still_frames = 0;
  int32_t stream_frames = 0;
};

// What a picture converted from R'G'B' (a still, or a video's R'G'B'
// frames) comes out as by default: 4:2:0 at its depth, sited left, where
// H.264 and MPEG-2 put chroma when nothing says otherwise.
inline FrameLayout RgbOutputLayout(int32_t width, int32_t height, int32_t bit_depth) {
  return {width, height, Subsampling::k420, ChromaSiting::kLeft, bit_depth};
}

}  // namespace vandrel::render
