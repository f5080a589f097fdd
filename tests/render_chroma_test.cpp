// vandrel-render's chroma on its way to 4:4:4 and back, against the input
// and against what ffmpeg would do: an identity render of 4:2:0 at every
// siting, at 8 and 10 bits, from YUV4MPEG2 and from video, keeps its luma
// and keeps its chroma at least as close to the input as ffmpeg's own round
// trip through 4:4:4 keeps it, without moving it; a soft chroma step comes
// out monotonic; an untagged clip's chroma is taken as sited left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "render_support.h"

namespace vandrel::testing {
namespace {

// Colour everywhere, detail at every scale and a different picture in each
// frame: the Mandelbrot set zooming in, at a size whose chroma is 80x48.
const char kSource[] = "mandelbrot=size=160x96:rate=25";
constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int kFrames = 3;

// The planes of every frame of a 4:2:0 YUV4MPEG2 stream of kWidth x kHeight.
struct Frames {
  std::vector<std::string> luma;               // each frame's luma bytes, as stored
  std::vector<std::vector<int32_t>> chroma;    // Cb and Cr of each frame in turn
  int32_t chroma_width = 0, chroma_height = 0;
};

Frames ReadFrames(const std::string& bytes, int32_t width, int32_t height, int32_t depth) {
  Frames frames;
  frames.chroma_width = (width + 1) / 2;
  frames.chroma_height = (height + 1) / 2;
  const size_t sample = depth > 8 ? 2 : 1;
  const size_t luma = static_cast<size_t>(width) * height * sample;
  const size_t chroma = static_cast<size_t>(frames.chroma_width) * frames.chroma_height * sample;
  for (const std::string& frame : SplitY4m(bytes, luma + 2 * chroma).frames) {
    if (frame.size() != luma + 2 * chroma) break;
    frames.luma.push_back(frame.substr(0, luma));
    for (size_t p = 0; p < 2; ++p) {
      std::vector<int32_t> plane(chroma / sample);
      for (size_t i = 0; i < plane.size(); ++i) {
        const size_t at = luma + p * chroma + i * sample;
        plane[i] = static_cast<uint8_t>(frame[at]) | (sample == 2 ? static_cast<uint8_t>(frame[at + 1]) << 8 : 0);
      }
      frames.chroma.push_back(plane);
    }
  }
  return frames;
}

// Peak signal to noise ratio of `out`'s chroma against `in`'s, in dB, over
// both planes of every frame.
double ChromaPsnr(const Frames& in, const Frames& out, int32_t depth) {
  double squares = 0;
  size_t count = 0;
  for (size_t p = 0; p < in.chroma.size(); ++p)
    for (size_t i = 0; i < in.chroma[p].size(); ++i) {
      const double error = out.chroma[p][i] - in.chroma[p][i];
      squares += error * error;
      ++count;
    }
  const double peak = (1 << depth) - 1;
  return 10 * std::log10(peak * peak * count / squares);
}

// How far `out`'s chroma sits from `in`'s, in chroma samples across and
// down: the shift s for which out(x) = in(x - s) = in(x) - s . grad in(x)
// fits best, by least squares over every plane, leaving out a border that
// the edge handling reaches. Blur without a shift gives 0.
struct Shift {
  double across, down;
};
Shift ChromaShift(const Frames& in, const Frames& out) {
  constexpr int32_t kBorder = 4;
  const int32_t w = in.chroma_width;
  double gxx = 0, gxy = 0, gyy = 0, gxd = 0, gyd = 0;
  for (size_t p = 0; p < in.chroma.size(); ++p)
    for (int32_t y = kBorder; y < in.chroma_height - kBorder; ++y)
      for (int32_t x = kBorder; x < w - kBorder; ++x) {
        const std::vector<int32_t>& s = in.chroma[p];
        const size_t at = static_cast<size_t>(y) * w + x;
        const double gx = (s[at + 1] - s[at - 1]) / 2.0;
        const double gy = (s[at + w] - s[at - w]) / 2.0;
        const double d = out.chroma[p][at] - s[at];
        gxx += gx * gx, gxy += gx * gy, gyy += gy * gy, gxd += gx * d, gyd += gy * d;
      }
  // (G^T G) s = -G^T d, two by two.
  const double det = gxx * gyy - gxy * gxy;
  return {-(gyy * gxd - gxy * gyd) / det, -(gxx * gyd - gxy * gxd) / det};
}

struct SitingCase {
  const char* name;
  const char* siting;     // ffmpeg's name for it
  int32_t depth;
  const char* container;  // "y4m", or "mp4" for lossless H.264, which carries every siting
};
void PrintTo(const SitingCase& c, std::ostream* os) { *os << c.name; }

class IdentityChromaRenderTest : public ::testing::TestWithParam<SitingCase> {
 protected:
  ScratchFolder folder;
};

// The floor is ffmpeg's round trip of the same frames, 4:2:0 to 4:4:4 and
// back with its default scaler, measured here.
TEST_P(IdentityChromaRenderTest, IdentityKeepsChromaAsSharpAsFfmpegAndInPlace) {
  const SitingCase& c = GetParam();
  const std::string pixels = c.depth == 8 ? "yuv420p" : "yuv420p10le";
  const std::string full = c.depth == 8 ? "yuv444p" : "yuv444p10le";
  const std::string in = folder / (std::string("in.") + c.container);
  const std::string make = std::string("-f lavfi -i ") + kSource + " -frames:v " + std::to_string(kFrames) +
                           " -pix_fmt " + pixels + " -chroma_sample_location " + c.siting;
  if (std::string(c.container) == "y4m")
    Ffmpeg(make + " -strict -1 -f yuv4mpegpipe '" + in + "'");
  else
    Ffmpeg(make + " -c:v libx264 -qp 0 '" + in + "'");
  const std::string decoded = folder / "decoded.y4m";
  const std::string round_trip = folder / "round-trip.y4m";
  Ffmpeg("-i '" + in + "' -strict -1 -f yuv4mpegpipe '" + decoded + "'");
  Ffmpeg("-i '" + decoded + "' -pix_fmt " + full + " -strict -1 -f yuv4mpegpipe - | ffmpeg -nostdin -v error -i - " +
         "-pix_fmt " + pixels + " -strict -1 -f yuv4mpegpipe '" + round_trip + "'");
  const std::string out = folder / "out.y4m";
  const RunResult run = RunRender({in, out});
  ASSERT_EQ(run.status, 0) << run.err;

  const Frames source = ReadFrames(ReadFile(decoded), kWidth, kHeight, c.depth);
  const Frames ffmpeg = ReadFrames(ReadFile(round_trip), kWidth, kHeight, c.depth);
  const Frames ours = ReadFrames(ReadFile(out), kWidth, kHeight, c.depth);
  ASSERT_EQ(source.luma.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(ffmpeg.luma.size(), source.luma.size());
  ASSERT_EQ(ours.luma.size(), source.luma.size());
  EXPECT_EQ(ours.luma, source.luma);
  const double floor = ChromaPsnr(source, ffmpeg, c.depth);
  const double psnr = ChromaPsnr(source, ours, c.depth);
  const Shift shift = ChromaShift(source, ours);
  RecordProperty("chroma_psnr", std::to_string(psnr));
  RecordProperty("ffmpeg_chroma_psnr", std::to_string(floor));
  EXPECT_GE(psnr, floor) << "ffmpeg's round trip keeps " << floor << " dB";
  EXPECT_LE(std::abs(shift.across), 0.05) << "moved " << shift.across << " chroma samples across";
  EXPECT_LE(std::abs(shift.down), 0.05) << "moved " << shift.down << " chroma samples down";
}

INSTANTIATE_TEST_SUITE_P(
    Sitings, IdentityChromaRenderTest,
    ::testing::Values(SitingCase{"Y4mLeft", "left", 8, "y4m"}, SitingCase{"Y4mCentre", "center", 8, "y4m"},
                      SitingCase{"Y4mTopLeft", "topleft", 8, "y4m"}, SitingCase{"Y4mTenBit", "center", 10, "y4m"},
                      SitingCase{"Left", "left", 8, "mp4"}, SitingCase{"Centre", "center", 8, "mp4"},
                      SitingCase{"TopLeft", "topleft", 8, "mp4"}, SitingCase{"Top", "top", 8, "mp4"},
                      SitingCase{"BottomLeft", "bottomleft", 8, "mp4"}, SitingCase{"Bottom", "bottom", 8, "mp4"},
                      SitingCase{"LeftTenBit", "left", 10, "mp4"}, SitingCase{"CentreTenBit", "center", 10, "mp4"},
                      SitingCase{"TopLeftTenBit", "topleft", 10, "mp4"}, SitingCase{"TopTenBit", "top", 10, "mp4"},
                      SitingCase{"BottomLeftTenBit", "bottomleft", 10, "mp4"},
                      SitingCase{"BottomTenBit", "bottom", 10, "mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

class ChromaRenderTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
};

// A soft step of chroma, Cb rising across and Cr rising down, must rise
// through the 4:4:4 frame the plug-in gets and through the 4:2:0 frame
// that comes back: luma columns (lines) that took their chroma from the
// wrong side of a chroma sample would fall back below their neighbours.
// The step is smooth enough that a sharp interpolation does not ring on it.
TEST_F(ChromaRenderTest, SoftStepComesOutMonotonic) {
  constexpr int kStepWidth = 64, kStepHeight = 48, cw = kStepWidth / 2, ch = kStepHeight / 2;
  // 40 to 220 over chroma samples 6 to 18, flat around.
  const auto step = [](int j) {
    const double t = std::min(std::max((j - 6) / 12.0, 0.0), 1.0);
    return static_cast<uint16_t>(std::lround(40 + 180 * t * t * (3 - 2 * t)));
  };
  for (const char* tag : {"C420jpeg", "C420mpeg2", "C420paldv"}) {
    const std::string header = "W64 H48 F25:1 Ip A1:1 " + std::string(tag);
    const std::string in = folder / "step.y4m";
    WriteFile(in, MakeY4m(header, {kStepWidth, kStepHeight, 1, cw, ch, 8}, [&](int plane, int x, int y, int) {
                return static_cast<uint16_t>(plane == 0 ? 16 + x + y : step(plane == 1 ? x : y));
              }));
    for (const bool full : {true, false}) {
      const std::string out = folder / "out.y4m";
      // The second round replaces the first round's output.
      std::vector<std::string> args = {"-y", in, out};
      if (full) args.push_back("--444");
      const RunResult run = RunRender(args);
      ASSERT_EQ(run.status, 0) << run.err;
      const int w = full ? kStepWidth : cw, h = full ? kStepHeight : ch;
      const size_t luma = static_cast<size_t>(kStepWidth) * kStepHeight;
      const Y4mParts parts = SplitY4m(ReadFile(out), luma + 2 * static_cast<size_t>(w) * h);
      ASSERT_EQ(parts.frames.size(), 1u) << tag;
      const auto at = [&](int plane, int x, int y) {
        return static_cast<uint8_t>(parts.frames[0][luma + (plane - 1) * static_cast<size_t>(w) * h + y * w + x]);
      };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x + 1 < w; ++x)
          ASSERT_LE(at(1, x, y), at(1, x + 1, y)) << tag << (full ? " 4:4:4" : " 4:2:0") << " Cb at " << x << "," << y;
      for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_LE(at(2, x, y), at(2, x, y + 1)) << tag << (full ? " 4:4:4" : " 4:2:0") << " Cr at " << x << "," << y;
    }
  }
}

// A video that does not say where its chroma sits has it on the even
// columns, halfway down, where H.264 and MPEG-2 put it: an untagged FFV1
// clip renders as the same frames in a YUV4MPEG2 clip tagged so
// (C420mpeg2), and its 8-bit YUV4MPEG2 output carries that tag.
TEST_F(ChromaRenderTest, UntaggedVideoIsSitedLeft) {
  const std::string untagged = folder / "untagged.mkv";
  const std::string tagged = folder / "tagged.y4m";
  Ffmpeg(std::string("-f lavfi -i ") + kSource + " -frames:v 2 -pix_fmt yuv420p -c:v ffv1 '" + untagged + "'");
  ASSERT_EQ(Shell("ffprobe -v error -show_entries stream=chroma_location -of csv=p=0 '" + untagged + "'"),
            "unspecified\n");
  Ffmpeg("-i '" + untagged + "' -chroma_sample_location left -f yuv4mpegpipe '" + tagged + "'");
  ASSERT_NE(ReadFile(tagged).find(" C420mpeg2"), std::string::npos);
  for (const bool full : {true, false}) {
    std::string outputs[2];
    for (int i = 0; i < 2; ++i) {
      const std::string out = folder / ("out" + std::to_string(i) + ".y4m");
      // The second round replaces the first round's outputs.
      std::vector<std::string> args = {"-y", i == 0 ? untagged : tagged, out};
      if (full) args.push_back("--444");
      const RunResult run = RunRender(args);
      ASSERT_EQ(run.status, 0) << run.err;
      outputs[i] = ReadFile(out);
    }
    EXPECT_TRUE(FramesOf(outputs[0]) == FramesOf(outputs[1])) << (full ? "4:4:4" : "4:2:0") << " frames differ";
    if (!full) {
      EXPECT_NE(outputs[0].substr(0, outputs[0].find('\n')).find(" C420mpeg2"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vandrel::testing
