// Still images in (PNG through libpng, JPEG through libjpeg) and the PNG
// preview out (libpng).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vandrel::render {

struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bit_depth = 8;           // 8, or 16 for a 16-bit PNG
  std::vector<uint16_t> samples;   // R, G, B per pixel, line by line
  // What the decoder did that the picture does not show.
  bool alpha_dropped = false;      // a PNG's alpha or transparent colour
  bool from_cmyk = false;          // a CMYK (or YCCK) JPEG, converted
  // EXIF's orientation of a JPEG, 1 to 8: how the stored picture is to be
  // turned or mirrored to be seen upright; 1 when it says nothing.
  int32_t orientation = 1;
};

// Decode the whole file; alpha is dropped, grey and palettes become RGB,
// CMYK becomes RGB without a colour profile (inverted, as Adobe's files
// store it, when an Adobe marker says so).
// Throw RenderError naming `name` when the image cannot be decoded.
RgbImage DecodePng(FILE* file, const std::string& name);
RgbImage DecodeJpeg(FILE* file, const std::string& name);

// The picture as it is seen: `image` turned and mirrored as its
// orientation says (EXIF's numbering), with orientation 1.
RgbImage Upright(const RgbImage& image);

class OutputFile;

// Writes an 8-bit RGB image (R, G, B per pixel) and commits the output.
// The form with a path replaces a file that is there.
void WritePng(OutputFile& out, int32_t width, int32_t height, const std::vector<uint8_t>& rgb);
void WritePng(const std::string& path, int32_t width, int32_t height,
              const std::vector<uint8_t>& rgb);

}  // namespace vandrel::render
