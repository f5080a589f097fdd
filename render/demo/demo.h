// The built-in demo: a 1280x720 test chart of 120 frames, made in memory,
// with detail that shows resampling quality (a zone plate, fine line
// gratings, a star, text-like edges, colour bars and a frame counter), and
// a pan-and-zoom across it.
#pragma once

#include <memory>
#include <vector>

#include "render/input/clip.h"
#include "render/keys/keys.h"

namespace vandrel::render {

constexpr int32_t kDemoWidth = 1280;
constexpr int32_t kDemoHeight = 720;
constexpr int32_t kDemoFrames = 120;
constexpr int32_t kDemoOutputWidth = 960;
constexpr int32_t kDemoOutputHeight = 540;

std::unique_ptr<Clip> MakeDemoClip();

// Every crop keeps the chart's 16:9 shape, so no aspect mode is needed.
std::vector<KeyRequest> DemoKeys();

}  // namespace vandrel::render
