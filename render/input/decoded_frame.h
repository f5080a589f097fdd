// A picture as FFmpeg's decoder left it, handed to the renderer: the clip's
// reader and vandrel-edit's seeker give their frames out alike.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <new>

#include "render/convert/convert.h"

namespace vandrel::render {

// `frame` takes a new reference to `decoded`'s buffers, not a copy, and
// holds it until it lets go of `frame.decoded`.
inline void ReferenceDecoded(const AVFrame& decoded, SourceFrame& frame) {
  AVFrame* const reference = av_frame_clone(&decoded);
  if (reference == nullptr) throw std::bad_alloc();
  frame.decoded.reset(reference, [](void* held) {
    AVFrame* f = static_cast<AVFrame*>(held);
    av_frame_free(&f);
  });
  for (int p = 0; p < 3; ++p) frame.planes[p] = {reference->data[p], reference->linesize[p]};
  frame.stored = nullptr;
}

}  // namespace vandrel::render
