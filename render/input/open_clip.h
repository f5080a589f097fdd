// The one place that picks a clip's reader: from the file's first bytes, or
// from how the user sized the clip.
#pragma once

#include <memory>
#include <string>

#include "render/input/clip.h"

namespace vandrel::render {

// Notes interlaced input. `progress`: show the buffering of a pipe.
// Throws RenderError or UsageError.
std::unique_ptr<Clip> OpenClip(const std::string& path, const ClipLength& length, bool progress);

}  // namespace vandrel::render
