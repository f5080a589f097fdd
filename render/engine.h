// The frame loop on every core. The plug-in keeps its state in statics and
// runs one frame at a time, so each worker thread drives its own stand-in
// host, which holds a private copy of the library, set up exactly like the
// others. Around the workers, one thread reads the clip ahead, converter
// threads (two per worker, up to the core count) turn frames into channels
// and filtered channels into output frames, and the calling thread writes the frames in
// order. A fixed number of frame slots carry the frames from reading to
// writing, so memory stays bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "render/clip.h"
#include "render/convert.h"
#include "standin/standin_host.h"

namespace vandrel::render {

// A frame ready to be written.
struct FilteredFrame {
  int32_t index = 0;           // numbered as in the whole clip
  std::vector<uint8_t> bytes;  // the output frame, as OutputConverter encodes it
  bool has_source = false;     // `source` holds the source frame's picture
  Picture source;
};

struct FrameRun {
  int32_t first = 0;  // frames first..last, inclusive
  int32_t last = 0;
  int32_t source_width = 0;
  int32_t source_height = 0;
  int32_t width = 0;   // what the plug-in must return
  int32_t height = 0;
  // Frames whose source picture the sink also wants (the contact sheet's).
  std::function<bool(int32_t)> wants_source;
};

// Filters the run's frames, one worker per host, and hands every frame to
// `sink` on the calling thread in ascending order. The first failure on any
// thread stops every thread and is rethrown here, once.
void FilterFrames(Clip& clip, const std::vector<std::unique_ptr<standin::StandinHost>>& hosts,
                  const OutputConverter& output, const FrameRun& run,
                  const std::function<void(const FilteredFrame&)>& sink);

}  // namespace vandrel::render
