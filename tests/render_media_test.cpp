// vandrel-render with video files: clips made here with the ffmpeg command,
// rendered, and read back with ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/base/errors.h"
#include "render/input/open_clip.h"
#include "render_support.h"

namespace vandrel::testing {
namespace {

// "key=value" lines of ffprobe for the first stream of a type.
std::string Probe(const std::string& path, const std::string& stream, const std::string& entries) {
  return Shell("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entries +
               " -of default=noprint_wrappers=1 '" + path + "'");
}

// MD5 of a stream's packets, copied unchanged.
std::string PacketsMd5(const std::string& path, const std::string& stream) {
  return Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + stream + " -c copy -f md5 - 2>&1");
}

const char kSmallClip[] = "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v ffv1";

// A 64x48 test pattern at 25 frames a second into `path`, made as `options`
// (frames, pixel format, codec) say.
void MakeTestClip(const std::string& options, const std::string& path) {
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 " + options + " '" + path + "'");
}

class MediaTest : public ::testing::Test {
 protected:
  // A render of `in` to `out` with the options of both lists, expected to
  // succeed.
  static RunResult RenderWith(const std::string& in, const std::string& out, const std::vector<std::string>& job,
                              const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), job.begin(), job.end());
    args.insert(args.end(), more.begin(), more.end());
    const RunResult run = RunRender(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }

  ScratchFolder folder;
};

// --- formats kept -------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  const char* tag;      // the input's colourspace tag
  int width, height;
  int depth;
  int chroma_x, chroma_y;  // subsampling factors
  const char* output;      // file name; .mkv is written with --lossless
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTripTest : public MediaTest, public ::testing::WithParamInterface<RoundTripCase> {};

// An identity render keeps the input's chroma format, siting and depth.
// Luma comes back exactly; chroma, a ramp along both axes, comes back
// exactly away from the edges, which it would not if the way up to 4:4:4
// and back down moved it; 4:4:4 comes back whole. Through FFV1 the file
// decodes to the samples and the siting that the YUV4MPEG2 output holds.
TEST_P(RoundTripTest, IdentityKeepsTheFormatAndTheSamples) {
  const RoundTripCase& c = GetParam();
  const int width = c.width, height = c.height;
  const int cw = (width + c.chroma_x - 1) / c.chroma_x, ch = (height + c.chroma_y - 1) / c.chroma_y;
  const int scale = 1 << (c.depth - 8);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> luma(0, (1 << c.depth) - 1);
  const std::string header =
      "W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 " + c.tag;
  const std::string source = MakeY4m(header, {width, height, 3, cw, ch, c.depth}, [&](int plane, int x, int y, int f) {
    if (plane == 0) return static_cast<uint16_t>(luma(rng));
    return static_cast<uint16_t>((plane == 1 ? 60 + 3 * x + 2 * y : 200 - 2 * x - 3 * y + f) * scale);
  });
  const std::string in = folder / "in.y4m";
  WriteFile(in, source);
  std::string out = folder / c.output;
  std::vector<std::string> args = {in, out};
  if (out.size() > 4 && out.substr(out.size() - 4) == ".mkv") {
    args.push_back("--lossless");
    const RunResult run = RunRender(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Probe(out, "v:0", "codec_name"), "codec_name=ffv1\n");
    Ffmpeg("-i '" + out + "' -strict -1 -f yuv4mpegpipe '" + folder / "decoded.y4m" + "'");
    out = folder / "decoded.y4m";
  } else {
    const RunResult run = RunRender(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  const size_t bytes = c.depth > 8 ? 2 : 1;
  const size_t luma_bytes = static_cast<size_t>(width) * height * bytes;
  const size_t chroma_bytes = static_cast<size_t>(cw) * ch * bytes;
  const Y4mParts expected = SplitY4m(source, luma_bytes + 2 * chroma_bytes);
  const Y4mParts result = SplitY4m(ReadFile(out), luma_bytes + 2 * chroma_bytes);
  const std::string tag = std::string(" ") + c.tag;
  EXPECT_NE(result.header.find(tag), std::string::npos) << result.header;
  ASSERT_EQ(result.frames.size(), 3u);
  for (size_t f = 0; f < 3; ++f) {
    ASSERT_EQ(result.frames[f].size(), expected.frames[f].size());
    EXPECT_EQ(result.frames[f].substr(0, luma_bytes), expected.frames[f].substr(0, luma_bytes)) << "luma " << f;
    // Lanczos-3 reaches three chroma samples to each side: inside them
    // the edge does not count.
    for (int plane = 1; plane < 3; ++plane)
      for (int y = 3; y < ch - 3; ++y)
        for (int x = 3; x < cw - 3; ++x) {
          const size_t at = luma_bytes + (plane - 1) * chroma_bytes + (static_cast<size_t>(y) * cw + x) * bytes;
          ASSERT_EQ(result.frames[f].substr(at, bytes), expected.frames[f].substr(at, bytes))
              << "plane " << plane << " at " << x << "," << y;
        }
    if (c.chroma_x == 1 && c.chroma_y == 1) {
      EXPECT_EQ(result.frames[f], expected.frames[f]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTripTest,
    ::testing::Values(RoundTripCase{"Jpeg420ToY4m", "C420jpeg", 48, 34, 8, 2, 2, "out.y4m"},
                      RoundTripCase{"OddSizeToY4m", "C420jpeg", 47, 33, 8, 2, 2, "out.y4m"},
                      RoundTripCase{"Mpeg2420ToY4m", "C420mpeg2", 48, 34, 8, 2, 2, "out.y4m"},
                      RoundTripCase{"Paldv420ToFfv1", "C420paldv", 48, 34, 8, 2, 2, "out.mkv"},
                      RoundTripCase{"Mpeg2420ToFfv1", "C420mpeg2", 48, 34, 8, 2, 2, "out.mkv"},
                      RoundTripCase{"TenBit420ToY4m", "C420p10", 48, 34, 10, 2, 2, "out.y4m"},
                      RoundTripCase{"TenBit420ToFfv1", "C420p10", 48, 34, 10, 2, 2, "out.mkv"},
                      RoundTripCase{"TwelveBit422ToFfv1", "C422p12", 48, 34, 12, 2, 1, "out.mkv"},
                      RoundTripCase{"Full444ToFfv1", "C444", 48, 34, 8, 1, 1, "out.mkv"},
                      RoundTripCase{"SixteenBit444ToFfv1", "C444p16", 48, 34, 16, 1, 1, "out.mkv"}),
    [](const auto& info) { return std::string(info.param.name); });

// A video file in: its samples reach the output as they were decoded.
TEST_F(MediaTest, DecodedFramesComeOutExactly) {
  const std::string in = folder / "in.mkv";
  MakeTestClip("-frames:v 4 -pix_fmt yuv420p10le -c:v ffv1", in);
  const std::string out = folder / "out.y4m";
  const RunResult run = RunRender({in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  Ffmpeg("-i '" + in + "' -strict -1 -f yuv4mpegpipe '" + folder / "decoded.y4m" + "'");
  const Y4mParts decoded = SplitY4m(ReadFile(folder / "decoded.y4m"), 64 * 48 * 3);
  const Y4mParts result = SplitY4m(ReadFile(out), 64 * 48 * 3);
  ASSERT_EQ(result.frames.size(), 4u);
  EXPECT_NE(result.header.find(" C420p10"), std::string::npos) << result.header;
  for (size_t f = 0; f < 4; ++f)
    EXPECT_EQ(result.frames[f].substr(0, 64 * 48 * 2), decoded.frames[f].substr(0, 64 * 48 * 2)) << f;
}

// --- other pixel formats ------------------------------------------------------

struct RepackCase {
  const char* name;
  const char* planar;  // the planar format the clip is made in (FFV1)
  const char* other;   // the same frames in this one, raw
  const char* file;    // for them: a container that holds the format
};
void PrintTo(const RepackCase& c, std::ostream* os) { *os << c.name; }

class RepackTest : public MediaTest, public ::testing::WithParamInterface<RepackCase> {};

// Frames in a format that only differs in how the samples lie (semi-planar,
// packed, in the top bits of their words) render to the very frames of
// their planar form.
TEST_P(RepackTest, RendersAsItsPlanarForm) {
  const RepackCase& c = GetParam();
  const std::string planar = folder / "planar.mkv", other = folder / c.file;
  MakeTestClip(std::string("-frames:v 3 -pix_fmt ") + c.planar + " -c:v ffv1", planar);
  Ffmpeg("-i '" + planar + "' -pix_fmt " + c.other + " -c:v rawvideo '" + other + "'");
  const std::vector<std::string> job = {"--size", "40x30", "--key", "0:1.5,2,3.25,0.5", "--key", "2:6.5,2,9.25,3"};
  RenderWith(planar, folder / "planar.y4m", job);
  const RunResult run = RenderWith(other, folder / "other.y4m", job);
  EXPECT_NE(run.err.find(std::string("its ") + c.other + " frames are converted to "), std::string::npos) << run.err;
  const std::string expected = ReadFile(folder / "planar.y4m");
  const std::string got = ReadFile(folder / "other.y4m");
  // The frames; the headers may differ in what the containers said of the range.
  EXPECT_TRUE(FramesOf(got) == FramesOf(expected));
}

INSTANTIATE_TEST_SUITE_P(Formats, RepackTest,
                         ::testing::Values(RepackCase{"Nv12", "yuv420p", "nv12", "other.mkv"},
                                           RepackCase{"Nv21", "yuv420p", "nv21", "other.mkv"},
                                           RepackCase{"Yuyv", "yuv422p", "yuyv422", "other.mkv"},
                                           RepackCase{"BigEndian", "yuv444p12le", "yuv444p12be", "other.nut"}),
                         [](const auto& info) { return std::string(info.param.name); });

// R'G'B' frames are converted as a photo is: a video of one frame renders
// to what the same picture as a PNG does, whatever the alpha.
TEST_F(MediaTest, RgbFramesRenderAsTheirPhotoWould) {
  const std::string image = folder / "frame.png";
  Ffmpeg("-f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt rgb24 '" + image + "'");
  const std::vector<std::string> job = {"--size", "40x30", "--key", "0:1.5,2,3.25,0.5"};
  RenderWith(image, folder / "photo.y4m", job, {"--frames", "1"});
  const std::string photo = ReadFile(folder / "photo.y4m");
  for (const char* format : {"rgb24", "bgra", "gbrp"}) {
    const std::string video = folder / (std::string(format) + ".nut");
    Ffmpeg("-i '" + image + "' -pix_fmt " + format + " -c:v rawvideo '" + video + "'");
    const RunResult run = RenderWith(video, folder / "video.y4m", job, {"-y"});
    EXPECT_NE(run.err.find("as a photo is"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("alpha") != std::string::npos, std::string(format) == "bgra") << run.err;
    const std::string got = ReadFile(folder / "video.y4m");
    EXPECT_TRUE(FramesOf(got) == FramesOf(photo)) << format;
    EXPECT_EQ(got.substr(0, got.find(" F")), photo.substr(0, photo.find(" F"))) << format;
  }
}

// Grey frames come out as 4:2:0 with their luma exact and neutral chroma.
TEST_F(MediaTest, GreyFramesKeepTheirLuma) {
  const std::string in = folder / "grey.nut";
  MakeTestClip("-frames:v 2 -pix_fmt gray -c:v rawvideo", in);
  const std::string out = folder / "out.y4m";
  const RunResult run = RunRender({in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  Ffmpeg("-i '" + in + "' -f rawvideo -pix_fmt gray '" + folder / "luma.raw" + "'");
  const std::string luma = ReadFile(folder / "luma.raw");
  const Y4mParts result = SplitY4m(ReadFile(out), 64 * 48 * 3 / 2);
  ASSERT_EQ(result.frames.size(), 2u);
  EXPECT_NE(result.header.find(" C420"), std::string::npos) << result.header;
  for (size_t f = 0; f < 2; ++f) {
    EXPECT_TRUE(result.frames[f].substr(0, 64 * 48) == luma.substr(f * 64 * 48, 64 * 48)) << f;
    EXPECT_EQ(result.frames[f].substr(64 * 48), std::string(64 * 48 / 2, '\x80')) << f;
  }
}

// A video file's frames are read by number: workers and a range give the
// frames of one whole render.
TEST_F(MediaTest, WorkersAndRangesGiveTheFramesOfOneRender) {
  const std::string in = folder / "in.mp4";
  MakeTestClip("-frames:v 9 -pix_fmt yuv420p -c:v libx264", in);
  const std::vector<std::string> job = {in, "--size", "40x30", "--key", "0:0,0,0,0", "--key", "8:6.5,2,9.25,3"};
  const auto render = [&](const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> args = job;
    args.push_back(out);
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = RunRender(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return SplitY4m(ReadFile(out), 40 * 30 * 3 / 2);
  };
  const Y4mParts whole = render(folder / "whole.y4m", {"--threads", "1"});
  ASSERT_EQ(whole.frames.size(), 9u);
  EXPECT_TRUE(render(folder / "many.y4m", {"--threads", "4"}).frames == whole.frames);
  const Y4mParts part = render(folder / "part.y4m", {"--range", "3:6", "--threads", "3"});
  EXPECT_TRUE(part.frames == std::vector<std::string>(whole.frames.begin() + 3, whole.frames.begin() + 7));
}

// A frame decoded ahead (while the plug-ins load and the writers open) is
// the frame that the next read hands out, with its time, and reading goes
// on from there: each case primes a frame on another thread, then reads,
// against a clip read straight through. The clip has B-frames, so the
// decoder gives its frames out of the order it reads them in.
struct PrimeCase {
  const char* name;
  int32_t primed;
  int32_t first_read;  // then every frame to the last
};
void PrintTo(const PrimeCase& c, std::ostream* os) { *os << c.name; }

class PrimeTest : public MediaTest, public ::testing::WithParamInterface<PrimeCase> {};

TEST_P(PrimeTest, NextReadHandsOutThePrimedFrame) {
  const PrimeCase& c = GetParam();
  const std::string in = folder / "in.mp4";
  MakeTestClip("-frames:v 8 -pix_fmt yuv420p -c:v libx264 -bf 3", in);
  const auto read_all = [&](render::Clip& clip, int32_t first) {
    std::vector<std::string> frames;
    for (int32_t index = first; index < clip.format().frame_count; ++index) {
      render::SourceFrame frame;
      clip.Read(index, frame);
      render::FrameTime time;
      EXPECT_TRUE(clip.TimeOf(index, time)) << index;
      frames.push_back(PlanesOf(frame, clip.format().layout) + "@" + std::to_string(time.pts));
    }
    return frames;
  };
  const auto straight = render::OpenClip(in, render::ClipLength{}, false);
  const std::vector<std::string> expected = read_all(*straight, 0);
  ASSERT_EQ(expected.size(), 8u);
  const auto primed = render::OpenClip(in, render::ClipLength{}, false);
  std::thread([&] { primed->Prime(c.primed); }).join();
  EXPECT_TRUE(read_all(*primed, c.first_read) ==
              std::vector<std::string>(expected.begin() + c.first_read, expected.end()));
}

INSTANTIATE_TEST_SUITE_P(Frames, PrimeTest,
                         ::testing::Values(PrimeCase{"First", 0, 0}, PrimeCase{"Later", 3, 3},
                                           PrimeCase{"ReadPastIt", 2, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame before the primed one has gone by: reading it is an error, as
// reading any frame twice is.
TEST_F(MediaTest, PrimedClipRefusesAnEarlierFrame) {
  const std::string in = folder / "in.mkv";
  MakeTestClip("-frames:v 4 -c:v ffv1", in);
  const auto clip = render::OpenClip(in, render::ClipLength{}, false);
  clip->Prime(2);
  render::SourceFrame frame;
  try {
    clip->Read(1, frame);
    FAIL() << "frame 1 was read after frame 2 was primed";
  } catch (const render::RenderError& error) {
    EXPECT_NE(std::string(error.what()).find("frame 1 was read already"), std::string::npos) << error.what();
  }
}

// A video marked to be shown turned (as phones store portrait video) is
// turned upright first: --size takes the picture as seen, and an MP4 out
// is upright, with no mark to turn it again.
TEST_F(MediaTest, TurnedVideoIsWrittenUpright) {
  const std::string plain = folder / "plain.mp4", in = folder / "in.mp4";
  MakeTestClip("-frames:v 3 -c:v libx264", plain);
  Ffmpeg("-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90 '" + in + "'");
  const auto rotation = [](const std::string& path) {
    return Shell("ffprobe -v error -select_streams v -show_entries stream_side_data=rotation -of default=nw=1 '" +
                 path + "'");
  };
  ASSERT_EQ(rotation(in), "rotation=90\n");
  const std::string out = folder / "out.mp4";
  const RunResult run = RunRender({in, out, "--size", "40x30"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("turned a quarter"), std::string::npos) << run.err;
  EXPECT_EQ(rotation(out), "");
  EXPECT_NE(Probe(out, "v", "width,height").find("width=40"), std::string::npos);
}

// --- colour description and timing -----------------------------------------

struct ColourCase {
  const char* name;
  const char* input_options;  // ffmpeg's, for the clip made here
  const char* output;
  const char* expected;       // ffprobe's lines for the output's video
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourTest : public MediaTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, IsCarriedToTheOutput) {
  const ColourCase& c = GetParam();
  const std::string in = folder / "in.mp4";
  Ffmpeg(std::string("-f lavfi -i testsrc2=size=96x64:rate=30000/1001 -frames:v 5 -c:v libx264 ") + c.input_options +
         " '" + in + "'");
  const std::string out = folder / c.output;
  const RunResult run = RunRender({in, out, "--size", "64x48", "--key", "0:4,4,8,8"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Probe(out, "v:0",
                  "codec_name,pix_fmt,color_range,color_space,color_transfer,color_primaries,chroma_location,"
                  "r_frame_rate"),
            c.expected);
  EXPECT_EQ(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                  "-of csv=p=0 '" + out + "'"),
            "5\n");
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, ColourTest,
    ::testing::Values(
        ColourCase{"Bt709Mp4", "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709",
                   "out.mp4",
                   "codec_name=h264\npix_fmt=yuv420p\ncolor_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\n"
                   "color_primaries=bt709\nchroma_location=left\nr_frame_rate=30000/1001\n"},
        ColourCase{"FullRange601Mkv",
                   "-pix_fmt yuv422p -color_range pc -colorspace smpte170m -color_primaries smpte170m "
                   "-color_trc smpte170m",
                   "out.mkv",
                   "codec_name=h264\npix_fmt=yuvj422p\ncolor_range=pc\ncolor_space=smpte170m\n"
                   "color_transfer=smpte170m\ncolor_primaries=smpte170m\nchroma_location=left\n"
                   "r_frame_rate=30000/1001\n"},
        ColourCase{"Bt2020TenBitMov",
                   "-pix_fmt yuv420p10le -colorspace bt2020nc -color_primaries bt2020 -color_trc smpte2084 "
                   "-chroma_sample_location topleft",
                   "out.mov",
                   "codec_name=h264\npix_fmt=yuv420p10le\ncolor_range=tv\ncolor_space=bt2020nc\n"
                   "color_transfer=smpte2084\ncolor_primaries=bt2020\nchroma_location=topleft\n"
                   "r_frame_rate=30000/1001\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A photo is converted with BT.709 in studio range, and the file says so.
TEST_F(MediaTest, StillSaysWhatItWasConvertedWith) {
  const std::string image = folder / "photo.png";
  Ffmpeg("-f lavfi -i testsrc2=size=80x60 -frames:v 1 '" + image + "'");
  const std::string out = folder / "pan.mp4";
  const RunResult run = RunRender({image, out, "--frames", "6", "--size", "64x48"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Probe(out, "v:0", "pix_fmt,color_range,color_space,color_transfer,color_primaries,chroma_location"),
            "pix_fmt=yuv420p\ncolor_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n"
            "chroma_location=left\n");
}

// Matroska gives no frame count: the frames are counted. The rate and the
// pixel aspect come from the container.
TEST_F(MediaTest, TimingComesFromTheContainer) {
  const std::string in = folder / "in.mkv";
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=24000/1001 -frames:v 7 -vf setsar=4/3 -c:v ffv1 '" + in + "'");
  const RunResult run = RunRender({in, folder / "out.y4m"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Y4mParts result = SplitY4m(ReadFile(folder / "out.y4m"), 64 * 48 * 3 / 2);
  EXPECT_EQ(result.header.substr(0, 37), "YUV4MPEG2 W64 H48 F24000:1001 Ip A4:3") << result.header;
  EXPECT_EQ(result.frames.size(), 7u);
}

// A YUV4MPEG2 clip's rate and pixel aspect reach a video file as values;
// an aspect the clip does not give, or gives as unknown (A0:0), is square.
struct Y4mTimingCase {
  const char* name;
  const char* tags;      // the input's F and A tags
  const char* expected;  // ffprobe's lines for the output's video
};
void PrintTo(const Y4mTimingCase& c, std::ostream* os) { *os << c.name; }

class Y4mTimingTest : public MediaTest, public ::testing::WithParamInterface<Y4mTimingCase> {};

TEST_P(Y4mTimingTest, ReachesTheVideoFile) {
  const Y4mTimingCase& c = GetParam();
  const std::string in = folder / "in.y4m";
  WriteFile(in, MakeY4m(std::string("W32 H24 ") + c.tags + " C420jpeg", {32, 24, 3, 16, 12, 8},
                        [](int, int x, int y, int f) { return static_cast<uint16_t>(64 + x + y + 8 * f); }));
  const std::string out = folder / "out.mkv";
  const RunResult run = RunRender({in, out, "--lossless"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Probe(out, "v:0", "sample_aspect_ratio,r_frame_rate"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, Y4mTimingTest,
    ::testing::Values(Y4mTimingCase{"NtscWide", "F30000:1001 A32:27",
                                    "sample_aspect_ratio=32:27\nr_frame_rate=30000/1001\n"},
                      Y4mTimingCase{"NoAspect", "F50:1", "sample_aspect_ratio=1:1\nr_frame_rate=50/1\n"},
                      Y4mTimingCase{"UnknownAspect", "F24:1 A0:0", "sample_aspect_ratio=1:1\nr_frame_rate=24/1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The demo filters its clip once and writes every frame into both videos.
TEST_F(MediaTest, DemoWritesBothVideosAndTheSheet) {
  const RunResult run = RunRender({"--demo", folder / "demo", "--threads", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Y4mParts y4m = SplitY4m(ReadFile(folder / "demo/out.y4m"), 960 * 540 * 3 / 2);
  EXPECT_EQ(y4m.header.substr(0, 20), "YUV4MPEG2 W960 H540 ") << y4m.header;
  EXPECT_EQ(y4m.frames.size(), 120u);
  EXPECT_EQ(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                  "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + folder / "demo/out.mp4" + "'"),
            "h264,960,540,120\n");
  struct stat sheet;
  EXPECT_EQ(stat((folder / "demo/preview.png").c_str(), &sheet), 0);
}

// Written in place to a pipe, MP4 and QuickTime cannot seek back to the
// header: they go in fragments, and the reader gets every frame.
TEST_F(MediaTest, PipedMp4IsFragmented) {
  const std::string in = folder / "in.mkv";
  Ffmpeg(std::string(kSmallClip) + " '" + in + "'");
  const std::string fifo = folder / "out.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::thread reader([&] { Shell("cat '" + fifo + "' > '" + folder / "received.mp4" + "'"); });
  const RunResult run = RunRender({in, fifo, "--size", "32x24"});
  reader.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames "
                  "-of csv=p=0 '" + folder / "received.mp4" + "'"),
            "h264,3\n");
}

// --- audio --------------------------------------------------------------------

struct AudioCase {
  const char* name;
  const char* input;         // file name, and with it the container
  const char* audio_codec;
  const char* output;
  bool copied;
};
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class AudioTest : public MediaTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioTest, IsCopiedOrDroppedWithOneLine) {
  const AudioCase& c = GetParam();
  const std::string in = folder / c.input;
  Ffmpeg(std::string("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ") +
         "-t 1 -pix_fmt yuv420p -c:v libx264 -c:a " + c.audio_codec + " '" + in + "'");
  const std::string out = folder / c.output;
  const RunResult run = RunRender({in, out, "--size", "32x24"});
  ASSERT_EQ(run.status, 0) << run.err;
  if (c.copied) {
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(PacketsMd5(out, "a:0"), PacketsMd5(in, "a:0"));
  } else {
    EXPECT_NE(run.err.find("audio is dropped"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Probe(out, "a", "codec_name"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, AudioTest,
                         ::testing::Values(AudioCase{"AacIntoMkv", "in.mp4", "aac", "out.mkv", true},
                                           AudioCase{"AacIntoMp4", "in.mov", "aac", "out.mp4", true},
                                           AudioCase{"PcmIntoMov", "in.mkv", "pcm_s16le", "out.mov", true},
                                           AudioCase{"PcmNotIntoMp4", "in.mkv", "pcm_s16le", "out.mp4", false},
                                           AudioCase{"AnyNotIntoY4m", "in.mp4", "aac", "out.y4m", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A range keeps its frames' times in the clip and takes the audio of those
// times, so that parts join into the whole.
TEST_F(MediaTest, RangeTakesTheAudioOfItsTimes) {
  const std::string in = folder / "in.mp4";
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
         "-pix_fmt yuv420p -c:v libx264 -c:a aac '" + in + "'");
  const std::string out = folder / "part.mp4";
  const RunResult run = RunRender({in, out, "--range", "50:74"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto seconds = [&](const std::string& stream, const std::string& entry) {
    return std::atof(Shell("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entry +
                           " -of csv=p=0 '" + out + "'").c_str());
  };
  EXPECT_DOUBLE_EQ(seconds("v:0", "start_time"), 2.0);
  EXPECT_DOUBLE_EQ(seconds("v:0", "duration"), 1.0);
  // Audio comes in packets of 1024 samples, 21.3 ms.
  EXPECT_NEAR(seconds("a:0", "start_time"), 2.0, 0.022);
  EXPECT_NEAR(seconds("a:0", "start_time") + seconds("a:0", "duration"), 3.0, 0.022);
}

// --- bad input ----------------------------------------------------------------

struct BadMediaCase {
  const char* name;
  const char* make;     // ffmpeg's arguments for the input, or raw bytes after "bytes:", or after
                        // "corrupt:" ffmpeg's arguments for a file to scramble
  const char* input;
  const char* output;
  std::vector<std::string> options;
  const char* message;
};
void PrintTo(const BadMediaCase& c, std::ostream* os) { *os << c.name; }

class BadMediaTest : public MediaTest, public ::testing::WithParamInterface<BadMediaCase> {};

TEST_P(BadMediaTest, ExitsWithOneLineAndLeavesNoOutput) {
  const BadMediaCase& c = GetParam();
  const std::string in = folder / c.input;
  const std::string make = c.make;
  if (make.rfind("bytes:", 0) == 0) {
    WriteFile(in, make.substr(6));
  } else if (make.rfind("corrupt:", 0) == 0) {
    // The file as made, its middle third scrambled: the container and the
    // stream's set-up still read, the frames' data does not.
    Ffmpeg(make.substr(8) + " '" + in + "'");
    std::string bytes = ReadFile(in);
    for (size_t i = bytes.size() / 3; i < 2 * bytes.size() / 3; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    WriteFile(in, bytes);
  } else {
    Ffmpeg(make + " '" + in + "'");
  }
  const std::string out_folder = folder / "out";
  ASSERT_EQ(mkdir(out_folder.c_str(), 0777), 0);
  std::vector<std::string> args = {in, out_folder + "/" + c.output};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult run = RunRender(args);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("vandrel-render: ", 0), 0u) << run.err;
  EXPECT_TRUE(ListFolder(out_folder).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadMediaTest,
    ::testing::Values(
        BadMediaCase{"Undecodable", "bytes:\x1a\x45\xdf\xa3 not really a Matroska file", "clip.mkv", "out.mp4", {},
                     "a video file that FFmpeg reads"},
        BadMediaCase{"FramesUndecodable",
                     "corrupt:-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 -c:v ffv1 -slicecrc 1", "clip.mkv",
                     "out.mp4", {}, "cannot decode frame 0"},
        BadMediaCase{"AudioOnly", "-f lavfi -i sine=frequency=440 -t 0.5 -c:a aac", "song.m4a", "out.mp4", {},
                     "holds no video stream"},
        BadMediaCase{"UnknownOutputExtension", kSmallClip, "in.mkv", "out.avi", {}, "unknown output kind"},
        BadMediaCase{"LosslessIntoMp4", kSmallClip, "in.mkv", "out.mp4", {"--lossless"}, "goes into .mkv"},
        BadMediaCase{"TwelveBitsIntoH264", "-f lavfi -i testsrc2=size=64x48 -frames:v 2 -pix_fmt yuv420p12le -c:v ffv1",
                     "in.mkv", "out.mp4", {}, "cannot hold 4:2:0 at 12 bits"}),
    [](const auto& info) { return std::string(info.param.name); });

// FFmpeg's libraries are loaded only for a file that needs them: a copy of
// the program without the library beside it still renders YUV4MPEG2, and
// for a video file in or out says what is missing and writes nothing.
TEST_F(MediaTest, OnlyVideoFilesNeedTheMediaLibrary) {
  const std::string program = VANDREL_RENDER_PATH;
  const std::string built = program.substr(0, program.rfind('/') + 1);
  ASSERT_TRUE(FileExists(built + "libvandrel_media.so"));
  const std::string bin = folder / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0777), 0);
  Shell("cp '" + program + "' '" + built + "libvandrel.so' '" + bin + "/'");
  const std::string y4m = folder / "in.y4m";
  const std::string mkv = folder / "in.mkv";
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -pix_fmt yuv420p '" + y4m + "'");
  Ffmpeg(std::string(kSmallClip) + " '" + mkv + "'");
  const std::string out = folder / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  struct Job {
    std::string in, out;
    bool renders;
  };
  for (const Job& job : {Job{y4m, out + "/a.y4m", true}, Job{mkv, out + "/b.y4m", false},
                         Job{y4m, out + "/c.mkv", false}}) {
    int status = -1;
    const std::string err = folder / "err";
    Shell("'" + bin + "/vandrel-render' --quiet --size 32x24 '" + job.in + "' '" + job.out + "' 2>'" + err + "'",
          &status);
    const std::string message = ReadFile(err);
    if (job.renders) {
      EXPECT_EQ(status, 0) << message;
      EXPECT_TRUE(FileExists(job.out));
      continue;
    }
    EXPECT_EQ(status, 1) << job.in << " -> " << job.out;
    EXPECT_EQ(message, "vandrel-render: cannot load FFmpeg's reader and writer: " + bin +
                           "/libvandrel_media.so: cannot open shared object file: No such file or directory\n");
    EXPECT_FALSE(FileExists(job.out));
  }
}

}  // namespace
}  // namespace vandrel::testing
