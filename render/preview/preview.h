// The contact sheet: about eight evenly spaced frames, each row the source
// frame with the crop that the plug-in interpolated drawn on it, beside the
// output frame, labelled with the frame number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keyframes/crop_at_frame.h"
#include "render/input/clip.h"
#include "render/keys/keys.h"
#include "render/base/picture.h"

namespace vandrel::render {

class OutputFile;

// Layout, in sheet pixels. Both thumbnails of a row are this high; their
// widths follow the source and output aspect ratios.
constexpr int32_t kThumbHeight = 180;
constexpr int32_t kSheetPadding = 12;
constexpr int32_t kLabelScale = 2;
constexpr int32_t kLabelHeight = 7 * kLabelScale + 8;
constexpr int32_t kMaxSheetRows = 8;

class ContactSheet {
 public:
  // Rows for up to kMaxSheetRows frames spread evenly over first..last.
  ContactSheet(const ClipFormat& format, int32_t output_width, int32_t output_height, int32_t first,
               int32_t last);

  bool Wants(int32_t frame) const;
  void Add(int32_t frame, const Picture& source, const CropMargins& crop, const SampleFrame& output);
  void Write(OutputFile& out) const;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  void Fill(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t rgb[3]);
  void Label(const std::string& text, int32_t x, int32_t y);

  ClipFormat format_;
  int32_t source_thumb_width_;
  int32_t output_thumb_width_;
  int32_t width_;
  int32_t height_;
  std::vector<int32_t> frames_;  // the rows' frame numbers, ascending
  std::vector<uint8_t> rgb_;
};

}  // namespace vandrel::render
