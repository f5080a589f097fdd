/*
 * Builds the contact sheet as one RGB image. The constructor picks the rows' frames, sizes the
 * sheet and draws the two header labels. Add is then called once for each wanted frame and draws
 * that frame's label and its two thumbnails into its row. Write saves the whole sheet as PNG.
 * Thumbnail area-averages any picture down to kThumbHeight rows through a per-pixel callback, so
 * the source picture and the filtered output share it. A row is found from the frame's place in
 * the ascending frames_, so Add should be given only frames for which Wants is true.
 */
#include "render/preview/preview.h"

#include <algorithm>
#include <cmath>

#include "render/convert/colour.h"
#include "render/base/font.h"
#include "render/formats/image_io.h"

namespace vandrel::render {

namespace {

constexpr uint8_t kBackground[3] = {32, 32, 36};
constexpr uint8_t kText[3] = {230, 230, 230};
constexpr uint8_t kCropLine[3] = {255, 210, 0};
constexpr int32_t kCropLineWidth = 2;

// The width that keeps the aspect ratio at kThumbHeight rows, rounded to nearest and held between
// 8 and four times the height. For example, 1920x1080 gives (1920*180 + 540) / 1080 = 320.
int32_t ThumbWidth(int32_t width, int32_t height) {
  const int64_t scaled = (int64_t{width} * kThumbHeight + height / 2) / height;
  return static_cast<int32_t>(std::clamp<int64_t>(scaled, 8, 4 * kThumbHeight));
}

// Area average of the source pixels under each thumbnail pixel (the nearest
// pixel when enlarging). `at(x, y, rgb)` yields one source pixel.
template <typename PixelAt>
std::vector<uint8_t> Thumbnail(int32_t width, int32_t height, int32_t thumb_width, PixelAt at) {
  std::vector<uint8_t> thumb(static_cast<size_t>(thumb_width) * kThumbHeight * 3);
  for (int32_t ty = 0; ty < kThumbHeight; ++ty) {
    // These are the source rows y0 up to y1 under thumbnail row ty. Taking at least one row means
    // an enlarged picture repeats its nearest pixel below. With 1080 source rows, each thumbnail
    // row covers 6 of them, so ty 0 covers rows 0 to 5.
    const int32_t y0 = static_cast<int32_t>(int64_t{ty} * height / kThumbHeight);
    const int32_t y1 = std::max(y0 + 1, static_cast<int32_t>((int64_t{ty + 1} * height) / kThumbHeight));
    for (int32_t tx = 0; tx < thumb_width; ++tx) {
      const int32_t x0 = static_cast<int32_t>(int64_t{tx} * width / thumb_width);
      const int32_t x1 = std::max(x0 + 1, static_cast<int32_t>((int64_t{tx + 1} * width) / thumb_width));
      uint32_t sum[3] = {0, 0, 0};
      for (int32_t y = y0; y < std::min(y1, height); ++y)
        for (int32_t x = x0; x < std::min(x1, width); ++x) {
          uint8_t rgb[3];
          at(x, y, rgb);
          for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
        }
      // The count matches the clamped loop bounds, so it is never zero. Adding half of it before
      // dividing rounds the average to nearest.
      const uint32_t count = static_cast<uint32_t>((std::min(y1, height) - y0) * (std::min(x1, width) - x0));
      for (int c = 0; c < 3; ++c)
        thumb[(static_cast<size_t>(ty) * thumb_width + tx) * 3 + c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return thumb;
}

}  // namespace

ContactSheet::ContactSheet(const ClipFormat& format, int32_t output_width, int32_t output_height,
                           int32_t first, int32_t last)
    : format_(format) {
  source_thumb_width_ = ThumbWidth(format.layout.width, format.layout.height);
  output_thumb_width_ = ThumbWidth(output_width, output_height);
  // Frames 0 to 99 give 8 rows at (i*99 + 3) / 7, which is 0, 14, 28, 42, 57, 71, 85 and 99. The
  // first and last frames are always included, and the list is ascending. Frames stay distinct
  // while the range has at least as many frames as rows.
  const int32_t rows = std::min(kMaxSheetRows, last - first + 1);
  const int32_t span = last - first;
  for (int32_t i = 0; i < rows; ++i)
    frames_.push_back(first + (rows == 1 ? 0 : static_cast<int32_t>((int64_t{i} * span + (rows - 1) / 2) / (rows - 1))));
  // Across the sheet there is padding left of, between and right of the two thumbnails. Down the
  // sheet there is a header label, then for each row a label, a thumbnail and padding. Add uses
  // the same row stride to find a row's top.
  width_ = 3 * kSheetPadding + source_thumb_width_ + output_thumb_width_;
  height_ = kSheetPadding + kLabelHeight + rows * (kLabelHeight + kThumbHeight + kSheetPadding);
  rgb_.resize(static_cast<size_t>(width_) * height_ * 3);
  Fill(0, 0, width_, height_, kBackground);
  const int32_t output_x = 2 * kSheetPadding + source_thumb_width_;
  Label("SOURCE " + std::to_string(format.layout.width) + "X" + std::to_string(format.layout.height),
        kSheetPadding, kSheetPadding);
  Label("OUTPUT " + std::to_string(output_width) + "X" + std::to_string(output_height), output_x,
        kSheetPadding);
}

bool ContactSheet::Wants(int32_t frame) const {
  return std::binary_search(frames_.begin(), frames_.end(), frame);
}

// Clipped to the sheet, so callers may draw partly or wholly outside it.
void ContactSheet::Fill(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t rgb[3]) {
  for (int32_t yy = std::max(0, y); yy < std::min(height_, y + h); ++yy)
    for (int32_t xx = std::max(0, x); xx < std::min(width_, x + w); ++xx)
      std::copy(rgb, rgb + 3, &rgb_[(static_cast<size_t>(yy) * width_ + xx) * 3]);
}

void ContactSheet::Label(const std::string& text, int32_t x, int32_t y) {
  // DrawText reports each lit pixel of the scaled glyphs, and each one becomes a one-pixel fill
  // that is clipped like any other.
  DrawText(text, x, y, kLabelScale, [&](int32_t px, int32_t py) { Fill(px, py, 1, 1, kText); });
}

void ContactSheet::Add(int32_t frame, const Picture& source, const CropMargins& crop, const SampleFrame& output) {
  // The row index is the frame's position in frames_. A frame that is not in the list would land
  // on the row of the next larger frame, so Wants is checked first.
  const int32_t row = static_cast<int32_t>(std::lower_bound(frames_.begin(), frames_.end(), frame) - frames_.begin());
  const int32_t top = kSheetPadding + kLabelHeight + row * (kLabelHeight + kThumbHeight + kSheetPadding);
  Label("FRAME " + std::to_string(frame), kSheetPadding, top);
  const int32_t thumb_y = top + kLabelHeight;

  // The source samples are divided by kFineSteps, while the output samples have the mid value
  // taken off. Both then go through this one scale, built from the clip's depth, range and matrix.
  const YuvScale scale{format_.layout.bit_depth, format_.colour.range == Range::kFull, format_.colour.matrix};
  const int32_t mid = 1 << (format_.layout.bit_depth - 1);
  std::vector<uint8_t> thumb = Thumbnail(source.width, source.height, source_thumb_width_,
                                         [&](int32_t x, int32_t y, uint8_t rgb[3]) {
    const size_t i = static_cast<size_t>(y) * source.width + x;
    OffsetsToRgb8(scale, source.planes[0][i] / double{kFineSteps},
                  source.planes[1][i] / double{kFineSteps}, source.planes[2][i] / double{kFineSteps}, rgb);
  });
  // The crop in thumbnail pixels; outside it the picture is dimmed.
  const double sx = static_cast<double>(source_thumb_width_) / source.width;
  const double sy = static_cast<double>(kThumbHeight) / source.height;
  // These are the crop edges in thumbnail pixels. With 1920 source pixels drawn 320 wide, sx is
  // 1/6, so a 120-pixel crop on the left and on the right gives left 20 and right (1920 - 120) / 6
  // = 300.
  const int32_t left = static_cast<int32_t>(std::lround(crop.left * sx));
  const int32_t right = static_cast<int32_t>(std::lround((source.width - crop.right) * sx));
  const int32_t upper = static_cast<int32_t>(std::lround(crop.top * sy));
  const int32_t lower = static_cast<int32_t>(std::lround((source.height - crop.bottom) * sy));
  for (int32_t y = 0; y < kThumbHeight; ++y)
    for (int32_t x = 0; x < source_thumb_width_; ++x) {
      uint8_t* pixel = &thumb[(static_cast<size_t>(y) * source_thumb_width_ + x) * 3];
      // The crop line lies inside the kept area, kCropLineWidth pixels thick on each side. Pixels
      // outside the crop fall to 2/5 of their value, so 200 becomes 80.
      const bool inside = x >= left && x < right && y >= upper && y < lower;
      const bool edge = inside && (x < left + kCropLineWidth || x >= right - kCropLineWidth ||
                                   y < upper + kCropLineWidth || y >= lower - kCropLineWidth);
      if (edge) {
        std::copy(kCropLine, kCropLine + 3, pixel);
      } else if (!inside) {
        for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(pixel[c] * 2 / 5);
      }
    }
  // The thumbnail is copied row by row because it is narrower than the sheet.
  for (int32_t y = 0; y < kThumbHeight; ++y)
    std::copy_n(&thumb[static_cast<size_t>(y) * source_thumb_width_ * 3], source_thumb_width_ * 3,
                &rgb_[(static_cast<size_t>(thumb_y + y) * width_ + kSheetPadding) * 3]);

  thumb = Thumbnail(output.width, output.height, output_thumb_width_,
                    [&](int32_t x, int32_t y, uint8_t rgb[3]) {
    const size_t i = static_cast<size_t>(y) * output.width + x;
    // The output frame holds unsigned samples at the clip's depth, so the mid value is subtracted
    // here (512 at 10 bits).
    OffsetsToRgb8(scale, output.planes[0][i] - mid, output.planes[1][i] - mid,
                  output.planes[2][i] - mid, rgb);
  });
  // This is the same x as the OUTPUT header label that the constructor drew.
  const int32_t output_x = 2 * kSheetPadding + source_thumb_width_;
  for (int32_t y = 0; y < kThumbHeight; ++y)
    std::copy_n(&thumb[static_cast<size_t>(y) * output_thumb_width_ * 3], output_thumb_width_ * 3,
                &rgb_[(static_cast<size_t>(thumb_y + y) * width_ + output_x) * 3]);
}

// The whole sheet is written at once; rows whose frames were never added keep the background.
void ContactSheet::Write(OutputFile& out) const { WritePng(out, width_, height_, rgb_); }

}  // namespace vandrel::render
