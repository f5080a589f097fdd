// The bytes of one stored frame: a frame read from a file, or a frame made
// for the output. Each thread's or slot's buffer is sized once and reused
// from frame to frame.
#pragma once

#include <cstdint>

#include "standin/large_pages.h"

namespace vandrel::render {

// Frame-sized blocks on huge pages, as the stand-in host's frame buffers are.
using standin::LargePageAllocator;

using FrameBytes = standin::LargeVector<uint8_t>;

}  // namespace vandrel::render
