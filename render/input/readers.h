// Video files through FFmpeg's libraries: any file whose container and
// codec they read. Builds without FFmpeg (the 32-bit one) read YUV4MPEG2 and
// stills only.
#pragma once

#include <memory>

#include "render/input/clip.h"
#include "render/base/build_features.h"
#include "render/base/files.h"

namespace vandrel::render {

// The clip in `input`: its first video stream, decoded in order. The clip's
// length is the container's count of frames, or the stream's packets counted
// when the container gives none. Throws RenderError when the file is not a
// video that FFmpeg reads, holds no video stream, or stores its frames in a
// layout other than planar Y'CbCr 4:2:0, 4:2:2 or 4:4:4 at 8 to 16 bits.
std::unique_ptr<Clip> OpenMediaClip(std::unique_ptr<InputFile> input);

}  // namespace vandrel::render
