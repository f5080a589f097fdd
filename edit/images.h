// Frames as the page's images: 8-bit R'G'B' from the renderer's pictures
// and samples, encoded in memory (libjpeg for the source frames drawn while
// scrubbing, libpng for the exact output).
#pragma once

#include <cstdint>
#include <vector>

#include "common/host_records.h"
#include "render/input/clip.h"
#include "render/base/picture.h"
#include "render/base/planar_frame.h"
#include "render/base/video_format.h"

namespace vandrel::edit {

// R, G, B per pixel, line by line; the colour conversion is the contact
// sheet's.
std::vector<uint8_t> SamplesToRgb(const render::ClipFormat& format, const render::SampleFrame& samples);

// An output frame's planes to R'G'B' by libswscale, with the clip's matrix
// and range as the contact sheet converts; false where this build has no
// libswscale or it has no format for the frame's layout, and the caller
// converts through SampleFrame.
bool FrameToRgb(const render::ClipFormat& format, const render::PlanarFrame& frame, std::vector<uint8_t>& rgb);

// A frame as the plug-in's channels of the first pass (lines `stride`
// pixels apart), each `factor` x `factor` block averaged into one pixel
// (blocks cut at the far edges), which is `width` x `height` when done.
// The first pass carries the sample offsets at 14 bits whatever the depth,
// which is more than a view needs.
std::vector<uint8_t> ChannelsToRgb(const render::ClipFormat& format, const PixelTriplet* channels, int32_t stride,
                                   int32_t factor, int32_t& width, int32_t& height);

// Throw render::RenderError.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, int32_t quality);
std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, int32_t width, int32_t height);

}  // namespace vandrel::edit
