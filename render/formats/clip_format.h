// What a clip is, as its reader found it: size, length, layout, colour, and
// what a video output carries over (rate, aspect, clock, audio, rotation).
// Readers fill it; the engine and the writers only read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/base/video_format.h"

namespace vandrel::render {

struct ClipFormat {
  int32_t frame_count = 0;
  // The one place for the clip's size and depth, as the filter sees the
  // frames (upright). Its subsampling and siting are the output's unless
  // 4:4:4 is asked for: as the input stores them, or 4:2:0 for a still image.
  FrameLayout layout;
  ColourDescription colour;
  // Rate, field order and pixel aspect, carried over to the output.
  Presentation presentation;
  // A container's clock: the video's time base (0/0 when the input has none,
  // and 1/rate serves), and the container's start in microseconds, which
  // every stream's times lose on the way out so that the output starts at
  // zero, video and audio alike, as ffmpeg does.
  Rational time_base;
  int64_t start_microseconds = 0;
  // The input's audio, described for messages; empty when it has none.
  std::string audio;
  // How a video file's frames are to be shown turned or mirrored: its
  // display matrix (3 x 3, 16.16 and 2.30 fixed point, as ISO/IEC 14496-12
  // stores it), carried to a video output whose container holds one (MP4
  // and MOV); empty when it has none.
  std::vector<int32_t> display_matrix;
};

// When a frame is shown, and for how long, in the clip's time base.
struct FrameTime {
  int64_t pts = 0;
  int64_t duration = 0;  // 0 when the container does not say
};

// The times of a clip's frames, where they carry their own (a video file).
class FrameTimes {
 public:
  virtual ~FrameTimes() = default;
  // Frame `index`'s time, once its reader has passed it; false for a clip
  // whose frames come at the constant rate of ClipFormat::presentation. Any
  // thread.
  virtual bool TimeOf(int32_t /*index*/, FrameTime& /*time*/) const { return false; }
};

}  // namespace vandrel::render
