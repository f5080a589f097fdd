// Frame-accurate seeking in a video file, for the page's scrubbing: a clip
// read in order (render/media_input.cpp) would decode from the first frame
// again to go back. The file's packets are indexed once, without decoding;
// frame n is the packet with the n-th smallest presentation time, reached by
// decoding from the last keyframe at or before it. A file where that does
// not hold (packets without times, a count other than the clip's) is left
// to the clip's own reading, which is exact anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "render/convert/convert.h"

namespace vandrel::edit {

class MediaSeeker {
 public:
  // Null when the file cannot be indexed as above for a clip of
  // `frame_count` frames.
  static std::unique_ptr<MediaSeeker> Open(const std::string& path, int32_t frame_count);
  virtual ~MediaSeeker() = default;

  // Frame `index` as the clip's Read gives it: planes where the decoder put
  // them, held by `frame.decoded`. Frames decoded on the way that `wanted`
  // accepts are handed to `keep` too; those before `index` that it turns
  // down are not decoded at all where no other frame refers to them.
  // False when the decoder did not give the frame where the index says (the
  // caller then reads it in order).
  virtual bool Read(int32_t index, render::SourceFrame& frame,
                    const std::function<bool(int32_t)>& wanted,
                    const std::function<void(int32_t, std::shared_ptr<render::SourceFrame>)>& keep) = 0;
  // The frame that Read decodes next without seeking.
  virtual int32_t next() const = 0;
  // Where frame `index`'s decoding must start: its keyframe's frame.
  virtual int32_t KeyframeOf(int32_t index) const = 0;
};

}  // namespace vandrel::edit
