// The frame loop on every core. The plug-in keeps its state in statics and
// runs one frame at a time, so each worker thread drives its own stand-in
// host, which holds a private copy of the library, set up exactly like the
// others. Frames are read by one reader thread ahead of the others, or,
// where the clip can read any frame on any thread, by the thread that
// converts them in. Converter threads on the cores that the workers leave
// turn frames into channels and filtered channels into output frames; with
// none, each worker converts its own frames in and out, while they are
// still in its caches. The calling thread hands the frames on in order. A
// fixed number of frame slots and frame buffers carry the frames from
// reading to writing, so memory stays bounded. Behind a sink that paces
// the run (an encoder), workers join one at a time, while the writer waits
// for frames that the busy ones hold up, so that the run keeps to a few
// workers and their memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/base/frame_bytes.h"
#include "render/base/planar_frame.h"
#include "render/convert/convert.h"
#include "render/input/clip.h"
#include "standin/standin_host.h"

namespace vandrel::render {

// A frame ready to be written.
struct FilteredFrame {
  int32_t index = 0;        // numbered as in the whole clip
  PlanarFrame planes;       // the output frame, in the OutputConverter's layout
  FrameBytes bytes;         // where `planes` lie, packed
  bool has_source = false;  // `source` holds the source frame's picture
  Picture source;
};

// Where the run's frames go: the one thing the engine hands them to. The
// caller composes its writers, the contact sheet and the progress behind it.
// A throw from any of these ends the run, as any other failure does.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Whether frame `index` goes with its source picture (FilteredFrame::
  // source); from any thread.
  virtual bool WantsSource(int32_t /*index*/) const { return false; }
  // Each frame as soon as it is converted out, on the thread that converted
  // it, in no set order, before Take() has it: for outputs that take frames
  // by position.
  virtual void Place(const FilteredFrame& /*frame*/) {}
  // Each frame on the calling thread, in ascending order.
  virtual void Take(const FilteredFrame& frame) = 0;
  // Whether Take() may be slower than the workers, as an encoder is. The
  // workers then join one at a time, while it waits for frames that the
  // busy ones hold up, rather than all at the start: those it never needs
  // never take their memory.
  virtual bool Paces() const { return false; }
};

struct FrameRun {
  int32_t first = 0;  // frames first..last, inclusive
  int32_t last = 0;
  int32_t source_width = 0;
  int32_t source_height = 0;
  int32_t width = 0;   // what the plug-in must return
  int32_t height = 0;
};

// Filters the run's frames, one worker per host, and hands every frame to
// `sink`. The first failure on any thread stops every thread and is
// rethrown here, once. `converters`: converter threads beside the workers.
void FilterFrames(Clip& clip, const std::vector<std::unique_ptr<standin::StandinHost>>& hosts,
                  const OutputConverter& output, const FrameRun& run, FrameSink& sink, size_t converters);

// Converter threads for `workers` workers on `cores` cores: the cores that
// they leave, up to two per worker.
size_t ConverterCount(size_t workers, size_t cores);

}  // namespace vandrel::render
