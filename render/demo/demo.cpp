/*
 * Paints a test chart once as RGB doubles on a canvas, then converts it pixel by pixel into an
 * 8-bit 4:2:0 picture of fine values when the clip is made. Each Read copies that picture and
 * paints a black box with the frame number on it, straight in fine values. DemoKeys pairs the clip
 * with five keyframes whose crops, given as margins, pan and zoom across the chart.
 */
#include "render/demo/demo.h"

#include <algorithm>
#include <cmath>

#include "render/convert/colour.h"
#include "render/base/font.h"

namespace vandrel::render {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

class Canvas {
 public:
  // The size_t cast keeps width times height from overflowing int32_t, and the vector's Rgb pixels
  // start at zero.
  Canvas(int32_t width, int32_t height) : width_(width), height_(height), pixels_(size_t(width) * height) {}
  void Set(int32_t x, int32_t y, Rgb colour) {
    // Points off the canvas are dropped, so a shape may run past an edge without harm.
    if (x >= 0 && x < width_ && y >= 0 && y < height_) pixels_[size_t(y) * width_ + x] = colour;
  }
  void Grey(int32_t x, int32_t y, double v) { Set(x, y, {v, v, v}); }
  void Box(int32_t x0, int32_t y0, int32_t w, int32_t h, Rgb colour) {
    for (int32_t y = y0; y < y0 + h; ++y)
      for (int32_t x = x0; x < x0 + w; ++x) Set(x, y, colour);
  }
  void Text(const std::string& text, int32_t x, int32_t y, int32_t scale, Rgb colour) {
    DrawText(text, x, y, scale, [&](int32_t px, int32_t py) { Set(px, py, colour); });
  }
  const Rgb& At(size_t i) const { return pixels_[i]; }

 private:
  int32_t width_, height_;
  std::vector<Rgb> pixels_;
};

void DrawChart(Canvas& canvas) {
  for (int32_t y = 0; y < kDemoHeight; ++y)
    for (int32_t x = 0; x < kDemoWidth; ++x) {
      // t runs from 0 at the top to just under 1 at the bottom, giving a gradient behind the
      // chart.
      const double t = double(y) / kDemoHeight;
      canvas.Set(x, y, {0.16 + 0.08 * t, 0.18 + 0.08 * t, 0.24 + 0.06 * t});
    }

  // Zone plate: the local frequency r / (2R) reaches half a cycle per pixel
  // at the rim, so every spatial frequency up to Nyquist appears once.
  const double cx = 320.0, cy = 300.0, radius = 260.0;
  for (int32_t y = 30; y < 570; ++y)
    for (int32_t x = 50; x < 590; ++x) {
      // Distances are taken from the pixel's centre, half a pixel in from its corner.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double r2 = dx * dx + dy * dy;
      if (r2 > radius * radius) continue;
      canvas.Grey(x, y, 0.5 + 0.45 * std::cos(kPi * r2 / (2.0 * radius)));
    }

  // Line gratings: one-pixel to four-pixel lines, vertical then horizontal.
  const int32_t periods[4] = {2, 3, 4, 6};
  for (int32_t g = 0; g < 4; ++g) {
    // Four gratings 130 pixels wide, 145 apart, from x = 680; the last ends at 1245, inside the
    // 1280-pixel width.
    const int32_t x0 = 680 + g * 145;
    for (int32_t y = 40; y < 170; ++y)
      for (int32_t x = x0; x < x0 + 130; ++x)
        canvas.Grey(x, y, ((x - x0) % periods[g]) < periods[g] / 2 ? 0.95 : 0.05);
    for (int32_t y = 180; y < 250; ++y)
      for (int32_t x = x0; x < x0 + 130; ++x)
        canvas.Grey(x, y, ((y - 180) % periods[g]) < periods[g] / 2 ? 0.95 : 0.05);
  }

  // Text-like edges at several sizes.
  canvas.Box(660, 262, 600, 200, {0.93, 0.93, 0.90});
  canvas.Text("VANDREL", 690, 275, 10, {0.05, 0.05, 0.08});
  canvas.Text("LANCZOS-3 CROP AND RESIZE", 690, 365, 3, {0.05, 0.05, 0.08});
  canvas.Text("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG", 690, 400, 2, {0.6, 0.05, 0.05});
  canvas.Text("0123456789 SIXTEEN DOT SIXTEEN FIXED POINT WEIGHTS", 690, 425, 1, {0.05, 0.05, 0.08});
  canvas.Text("HUNDREDTHS OF A PIXEL: 12.34 56.78 90.12", 690, 440, 1, {0.05, 0.3, 0.05});

  // Siemens star, 36 spokes.
  const double sx = 1080.0, sy = 580.0, star = 115.0;
  for (int32_t y = int32_t(sy - star); y <= int32_t(sy + star); ++y)
    for (int32_t x = int32_t(sx - star); x <= int32_t(sx + star); ++x) {
      const double dx = x + 0.5 - sx, dy = y + 0.5 - sy;
      if (dx * dx + dy * dy > star * star) continue;
      const double angle = std::atan2(dy, dx);
      // sin(36 angle) changes sign 72 times around the circle, giving 36 bright and 36 dark
      // wedges.
      canvas.Grey(x, y, std::sin(angle * 36.0) >= 0 ? 0.92 : 0.08);
    }

  // Colour bars.
  const Rgb bars[8] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
                       {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75},    {0.05, 0.05, 0.05}};
  // Eight bars 68 pixels wide span x = 50 to 594.
  for (int32_t b = 0; b < 8; ++b) canvas.Box(50 + b * 68, 600, 68, 90, bars[b]);
}

void SetFine(Picture& picture, int32_t x, int32_t y, Rgb colour) {
  // Points off the picture are skipped, as on the canvas.
  if (x < 0 || x >= picture.width || y < 0 || y >= picture.height) return;
  int32_t fine[3];
  RgbToFine(YuvScale{8, false}, colour.r, colour.g, colour.b, fine);
  // Each plane is row-major with no padding, so the index is y * width + x.
  const size_t i = static_cast<size_t>(y) * picture.width + x;
  for (int c = 0; c < 3; ++c) picture.planes[c][i] = fine[c];
}

class DemoClip : public Clip {
 public:
  DemoClip() {
    format_.frame_count = kDemoFrames;
    format_.layout = {kDemoWidth, kDemoHeight, Subsampling::k420, ChromaSiting::kLeft, 8};
    format_.colour = kStillColour;
    format_.presentation.frame_rate = {30, 1};
    format_.presentation.pixel_aspect = Rational{1, 1};
    Canvas canvas(kDemoWidth, kDemoHeight);
    DrawChart(canvas);
    chart_.Resize(kDemoWidth, kDemoHeight);
    for (int32_t y = 0; y < kDemoHeight; ++y)
      for (int32_t x = 0; x < kDemoWidth; ++x) SetFine(chart_, x, y, canvas.At(size_t(y) * kDemoWidth + x));
    converter_ = MakePictureConverter(8);
  }

  // The chart with this frame's number on it, so that every output frame
  // shows which source frame it came from.
  bool ReadsAnyFrame() const override { return true; }
  void Read(int32_t index, SourceFrame& frame) override {
    Picture& picture = frame.picture;
    // A fresh copy of the chart, so the previous frame's counter never shows through.
    picture = chart_;
    const Rgb black = {0.05, 0.05, 0.05};
    const Rgb amber = {1.0, 0.82, 0.0};
    for (int32_t y = 490; y < 580; ++y)
      for (int32_t x = 660; x < 960; ++x) SetFine(picture, x, y, black);
    const auto plot = [&](int32_t x, int32_t y) { SetFine(picture, x, y, amber); };
    const std::string counter = std::to_string(index);
    DrawText("FRAME", 672, 502, 3, plot);
    // The number is zero-padded to three digits: index 7 gives "007". The min keeps the pad count
    // from wrapping when the number has more than three digits.
    DrawText(std::string(3 - std::min<size_t>(3, counter.size()), '0') + counter, 780, 500, 9, plot);
  }

 private:
  Picture chart_;
};

KeyRequest Key(const char* text, int32_t frame, int32_t top, int32_t bottom, int32_t left, int32_t right) {
  KeyRequest key;
  key.text = text;
  key.frame = frame;
  // Each margin is stored multiplied by 100.
  key.margins[SideTop] = top * 100;
  key.margins[SideBottom] = bottom * 100;
  key.margins[SideLeft] = left * 100;
  key.margins[SideRight] = right * 100;
  return key;
}

}  // namespace

std::unique_ptr<Clip> MakeDemoClip() { return std::make_unique<DemoClip>(); }

std::vector<KeyRequest> DemoKeys() {
  // Each key's text repeats its frame and its top, bottom, left and right margins. Frame 90 keeps
  // 1280 - 920 - 40 = 320 by 720 - 470 - 70 = 180, still 16:9.
  return {
      Key("0:0,0,0,0", 0, 0, 0, 0, 0),                   // the whole chart
      Key("30:120,240,0,640", 30, 120, 240, 0, 640),     // into the zone plate
      Key("60:20,340,640,0", 60, 20, 340, 640, 0),       // across to the gratings and text
      Key("90:470,70,920,40", 90, 470, 70, 920, 40),     // down into the star
      Key("119:0,0,0,0", 119, 0, 0, 0, 0),               // back out
  };
}

}  // namespace vandrel::render
