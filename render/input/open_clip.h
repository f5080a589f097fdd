// Opening a clip: the one table of readers (open_clip.cpp) picks the reader
// by the file's first bytes, or, for a stream of --length frames, the one
// that reads streams.
#pragma once

#include <memory>
#include <string>

#include "render/input/clip.h"

namespace vandrel::render {

// Notes interlaced input. `progress`: show the buffering of a pipe.
// Throws RenderError or UsageError.
std::unique_ptr<Clip> OpenClip(const std::string& path, const ClipLength& length, bool progress);

}  // namespace vandrel::render
