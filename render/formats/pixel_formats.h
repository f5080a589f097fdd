// The pixel formats that vandrel-render writes and repacks into, by
// FFmpeg's names.
#pragma once

#include <cstdint>
#include <string>

#include "render/base/video_format.h"

namespace vandrel::render {

// FFmpeg's names of the planar Y'CbCr layouts, little-endian words above 8
// bits: the one table that translates them, both ways, for --pix-fmt, the
// FFmpeg writer and the FFmpeg reader's repacking. Names only, so that the
// builds without FFmpeg take --pix-fmt too.
struct PixelFormatName {
  const char* name;
  Subsampling subsampling;
  int32_t bit_depth;
};
inline constexpr PixelFormatName kPixelFormatNames[] = {
    {"yuv420p", Subsampling::k420, 8},       {"yuv420p9le", Subsampling::k420, 9},
    {"yuv420p10le", Subsampling::k420, 10},  {"yuv420p12le", Subsampling::k420, 12},
    {"yuv420p14le", Subsampling::k420, 14},  {"yuv420p16le", Subsampling::k420, 16},
    {"yuv422p", Subsampling::k422, 8},       {"yuv422p9le", Subsampling::k422, 9},
    {"yuv422p10le", Subsampling::k422, 10},  {"yuv422p12le", Subsampling::k422, 12},
    {"yuv422p14le", Subsampling::k422, 14},  {"yuv422p16le", Subsampling::k422, 16},
    {"yuv444p", Subsampling::k444, 8},       {"yuv444p9le", Subsampling::k444, 9},
    {"yuv444p10le", Subsampling::k444, 10},  {"yuv444p12le", Subsampling::k444, 12},
    {"yuv444p14le", Subsampling::k444, 14},  {"yuv444p16le", Subsampling::k444, 16},
};

// The name of a layout's chroma format and depth; null when the table has none.
inline const char* PixelFormatNameOf(Subsampling subsampling, int32_t bit_depth) {
  for (const PixelFormatName& entry : kPixelFormatNames)
    if (entry.subsampling == subsampling && entry.bit_depth == bit_depth) return entry.name;
  return nullptr;
}

// The table's entry for `name`; null for a name it does not hold.
inline const PixelFormatName* PixelFormatNamed(const std::string& name) {
  for (const PixelFormatName& entry : kPixelFormatNames)
    if (name == entry.name) return &entry;
  return nullptr;
}

}  // namespace vandrel::render
