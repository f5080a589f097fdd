// Frames as the page's images: 8-bit R'G'B' from the renderer's pictures
// and samples, encoded in memory (libjpeg for the source frames drawn while
// scrubbing, libpng for the exact output).
#pragma once

#include <cstdint>
#include <vector>

#include "render/clip.h"
#include "render/picture.h"

namespace vandrel::edit {

// R, G, B per pixel, line by line; the colour conversion is the contact
// sheet's.
std::vector<uint8_t> PictureToRgb(const render::ClipFormat& format, const render::Picture& picture);
std::vector<uint8_t> SamplesToRgb(const render::ClipFormat& format, const render::SampleFrame& samples);

// Throw render::RenderError.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, int32_t quality);
std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, int32_t width, int32_t height);

}  // namespace vandrel::edit
