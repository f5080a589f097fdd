// vandrel-render keeps what a video file has, and writes what players take:
// fixtures made here by the ffmpeg command (and a few bytes of EXIF written
// by hand), rendered, and read back with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "render_support.h"

namespace vandrel::testing {
namespace {

// ffmpeg that must succeed, stopping the test where it does not (the
// shared Ffmpeg only records the failure).
void Ffmpeg(const std::string& arguments) {
  int status = 0;
  const std::string out = Shell("ffmpeg -nostdin -v error -y " + arguments + " 2>&1", &status);
  ASSERT_EQ(status, 0) << arguments << "\n" << out;
}

// "key=value" lines of ffprobe for the first stream of a type.
std::string Probe(const std::string& path, const std::string& stream, const std::string& entries) {
  return Shell("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entries +
               " -of default=noprint_wrappers=1 '" + path + "'");
}

// Lines with "@/" standing for the folder.
std::string InFolder(const ScratchFolder& folder, std::string text) {
  for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + folder.path().size()))
    text.replace(at, 1, folder.path());
  return text;
}

// --- formats ------------------------------------------------------------------

struct FormatCase {
  const char* name;
  std::string make;    // ffmpeg's arguments for the input, written to `input`
  const char* input;
  const char* output;
  std::vector<std::string> options;
  const char* expected;  // ffprobe's lines for the output's video, or the one error line's text
  int status = 0;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  ScratchFolder folder;
};

// What a player takes is asked for by FFmpeg's name; the default keeps the
// input's chroma format and depth; what H.264 cannot hold is refused before
// the first frame, with what to give instead, and nothing is left.
TEST_P(FormatTest, WritesWhatWasAskedOrSaysWhatToAsk) {
  const FormatCase& c = GetParam();
  const std::string in = folder / c.input;
  Ffmpeg(c.make + " '" + in + "'");
  std::vector<std::string> args = {in, folder / c.output};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.status, c.status) << run.err;
  if (c.status != 0) {
    EXPECT_EQ(run.err, "vandrel-render: " + InFolder(folder, c.expected) + "\n");
    EXPECT_FALSE(FileExists(folder / c.output));
    return;
  }
  const std::string out = folder / c.output;
  if (std::string(c.output).find(".y4m") != std::string::npos) {
    const std::string header = ReadFile(out).substr(0, ReadFile(out).find('\n'));
    EXPECT_NE(header.find(c.expected), std::string::npos) << header;
  } else {
    EXPECT_EQ(Probe(out, "v:0", "pix_fmt,width,height"), c.expected);
  }
}

const char kPattern[] = "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 ";
const char kPhoto16[] = "-f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt rgb48be";
// 721x405: testsrc2 makes even sizes only, so the picture is scaled to it.
const char kOddSize[] = "-f lavfi -i testsrc2=size=720x404:rate=25 -frames:v 2 -vf scale=721:405 -pix_fmt yuv444p -c:v ffv1";

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(
        FormatCase{"ProResTo420", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v prores_ks -pix_fmt yuv422p10le",
                   "in.mov", "out.mp4", {"--pix-fmt", "yuv420p"}, "width=64\nheight=48\npix_fmt=yuv420p\n"},
        FormatCase{"FullRangeMjpegTo420", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v mjpeg -pix_fmt yuvj422p",
                   "in.avi", "out.mkv", {"--pix-fmt", "yuv420p"}, "width=64\nheight=48\npix_fmt=yuvj420p\n"},
        FormatCase{"DefaultKeepsTheInputs", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v prores_ks -pix_fmt yuv422p10le",
                   "in.mov", "out.mkv", {}, "width=64\nheight=48\npix_fmt=yuv422p10le\n"},
        FormatCase{"SixteenBitPhotoTo420", kPhoto16, "photo.png", "out.mp4", {"--frames", "2", "--pix-fmt", "yuv420p"},
                   "width=64\nheight=48\npix_fmt=yuv420p\n"},
        FormatCase{"SixteenBitPhotoSaysWhatToGive", kPhoto16, "photo.png", "out.mp4", {"--frames", "2"},
                   "H.264 (libx264) cannot hold 4:2:0 at 16 bits; give --pix-fmt yuv420p or yuv420p10le, or use "
                   ".y4m, or .mkv with --lossless", 1},
        FormatCase{"FourFourFourToTenBitY4m", (std::string(kPattern) + "-pix_fmt yuv444p -c:v ffv1"),
                   "in.mkv", "out.y4m", {"--pix-fmt", "yuv420p10le"}, " C420p10 "},
        FormatCase{"OddSizeTo420", kOddSize, "in.mkv", "out.mp4", {"--pix-fmt", "yuv420p"},
                   "H.264 4:2:0 needs an even width and height, not 721x405: give --size 720x404, or --pix-fmt "
                   "yuv444p, or write .y4m", 1},
        FormatCase{"OddSizeTo422", kOddSize, "in.mkv", "out.mov", {"--pix-fmt", "yuv422p"},
                   "H.264 4:2:2 needs an even width, not 721x405: give --size 720x405, or --pix-fmt yuv444p, or "
                   "write .y4m", 1},
        FormatCase{"OddSizeAsked", (std::string(kPattern) + "-pix_fmt yuv420p -c:v ffv1"), "in.mkv", "out.mp4",
                   {"--size", "1281x721"},
                   "H.264 4:2:0 needs an even width and height, not 1281x721: give --size 1280x720, or --pix-fmt "
                   "yuv444p, or write .y4m", 1},
        FormatCase{"OddSizeInFourFourFour", kOddSize, "in.mkv", "out.mp4", {}, "width=721\nheight=405\npix_fmt=yuv444p\n"},
        FormatCase{"UnknownName", (std::string(kPattern) + "-c:v ffv1"), "in.mkv", "out.mp4",
                   {"--pix-fmt", "rgb24"},
                   "--pix-fmt 'rgb24': expected one of yuv420p, yuv420p9le, yuv420p10le, yuv420p12le, yuv420p14le, "
                   "yuv420p16le, yuv422p, yuv422p9le, yuv422p10le, yuv422p12le, yuv422p14le, yuv422p16le, yuv444p, "
                   "yuv444p9le, yuv444p10le, yuv444p12le, yuv444p14le, yuv444p16le (see --help)", 2}),
    [](const auto& info) { return std::string(info.param.name); });


// --- time ---------------------------------------------------------------------

// The times of a stream's frames in seconds, in the order they are shown.
std::vector<double> FrameTimes(const std::string& path, const std::string& stream = "v:0") {
  std::vector<double> times;
  std::istringstream lines(Shell("ffprobe -v error -select_streams " + stream +
                                 " -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" + path + "'"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line != "N/A") times.push_back(std::atof(line.c_str()));
  return times;
}

double Seconds(const std::string& path, const std::string& stream, const std::string& entry) {
  return std::atof(Shell("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entry +
                         " -of csv=p=0 '" + path + "'").c_str());
}

// Where the last packet of a stream ends, in seconds (Matroska gives its
// streams no duration).
double StreamEnd(const std::string& path, const std::string& stream) {
  double end = 0;
  std::istringstream lines(Shell("ffprobe -v error -select_streams " + stream +
                                 " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "'"));
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    end = std::max(end, std::atof(line.c_str()) + std::atof(line.c_str() + comma + 1));
  }
  return end;
}

double FileStart(const std::string& path) {
  return std::atof(Shell("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'").c_str());
}

// A clip that runs at 30, then 10, then 60 frames a second, one second
// each: source frame 30 is at 1.000 s, where a constant rate would put it
// at 1.571 s. With a tone, whose packets keep their own times.
const char kVariableRate[] =
    "-filter_complex \"testsrc2=size=64x48:rate=30:duration=1,settb=1/15360[a];"
    "testsrc2=size=64x48:rate=10:duration=1,settb=1/15360[b];"
    "testsrc2=size=64x48:rate=60:duration=1,settb=1/15360[c];[a][b][c]concat=n=3[v]\" "
    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
    "-map \"[v]\" -map 0:a -fps_mode passthrough -c:v libx264 -pix_fmt yuv420p -c:a aac";
// MPEG-TS starts at 1.4 s and more; -output_ts_offset moves it by an hour.
const char kTransportStream[] =
    "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
    "-c:v libx264 -pix_fmt yuv420p -c:a aac";

struct TimingCase {
  const char* name;
  std::string make;
  const char* input;
  const char* output;
  std::vector<std::string> options;
  int first = 0, last = -1;  // the frames expected out, as numbered in the input; -1: to its end
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TimingTest : public ::testing::TestWithParam<TimingCase> {
 protected:
  ScratchFolder folder;
};

// Every frame keeps its own time, counted from the start of the input,
// which becomes zero; the audio moves with the video. A range's frames
// keep their times in the whole clip.
TEST_P(TimingTest, KeepsEveryFramesTimeFromZero) {
  const TimingCase& c = GetParam();
  const std::string in = folder / c.input, out = folder / c.output;
  Ffmpeg(c.make + " '" + in + "'");
  std::vector<std::string> args = {in, out};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.status, 0) << run.err;

  const double start = FileStart(in);
  const std::vector<double> source = FrameTimes(in);
  const size_t last = c.last < 0 ? source.size() - 1 : static_cast<size_t>(c.last);
  ASSERT_LT(last, source.size());
  const std::vector<double> got = FrameTimes(out);
  ASSERT_EQ(got.size(), last - c.first + 1) << run.err;
  // Matroska keeps milliseconds. Its muxer, as ffmpeg's does, starts the
  // whole file later when the audio begins before zero (AAC's priming).
  const double muxer_delay = got[0] - (source[c.first] - start);
  EXPECT_GE(muxer_delay, -0.0011);
  EXPECT_LT(muxer_delay, 0.025);
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i] - muxer_delay, source[c.first + i] - start, 0.0011) << "frame " << c.first + i;
  EXPECT_LT(FileStart(out), 0.05 + (c.first == 0 ? 0 : source[c.first] - start));

  // Audio packets are copied whole, about 21 ms each.
  if (Shell("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + out + "'").empty()) return;
  const double audio_lead_in = Seconds(in, "a:0", "start_time") - Seconds(in, "v:0", "start_time");
  const double audio_lead_out = Seconds(out, "a:0", "start_time") - Seconds(out, "v:0", "start_time");
  if (c.first == 0) {
    EXPECT_NEAR(audio_lead_out, audio_lead_in, 0.022);
  }
  const double video_end = got.back() + (last + 1 < source.size() ? source[last + 1] - source[last] : 1.0 / 60);
  EXPECT_NEAR(StreamEnd(out, "a:0"), video_end, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Times, TimingTest,
    ::testing::Values(TimingCase{"VariableRateMp4", kVariableRate, "in.mp4", "out.mp4", {}},
                      TimingCase{"VariableRateMkv", kVariableRate, "in.mp4", "out.mkv", {}},
                      TimingCase{"VariableRateMov", kVariableRate, "in.mp4", "out.mov", {}},
                      TimingCase{"VariableRateRange", kVariableRate, "in.mp4", "out.mp4", {"--range", "25:45"}, 25, 45},
                      TimingCase{"TransportStreamStart", kTransportStream, "in.ts", "out.mp4", {}},
                      TimingCase{"TransportStreamAnHourIn", std::string(kTransportStream) + " -output_ts_offset 3600",
                                 "in.ts", "out.mkv", {}},
                      TimingCase{"TransportStreamRange", std::string(kTransportStream) + " -output_ts_offset 3600",
                                 "in.ts", "out.mov", {"--range", "10:29"}, 10, 29}),
    [](const auto& info) { return std::string(info.param.name); });

// A clip an hour in lasts as long as its frames, not an hour more.
TEST(TimingDurationTest, IsTheFramesDuration) {
  ScratchFolder folder;
  const std::string in = folder / "in.ts", out = folder / "out.mp4";
  Ffmpeg(std::string(kTransportStream) + " -output_ts_offset 3600 '" + in + "'");
  const RunResult run = RunRender({in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  const double duration = std::atof(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'").c_str());
  EXPECT_NEAR(duration, 2.0, 0.1);
}

// YUV4MPEG2 has one rate: a clip of varying rate is written evenly, and
// one line says so; a clip of one rate is not.
TEST(EvenTimesTest, SaysOnceThatVaryingTimesBecameEven) {
  ScratchFolder folder;
  const std::string varying = folder / "varying.mp4", even = folder / "even.mp4";
  Ffmpeg(std::string(kVariableRate) + " '" + varying + "'");
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 10 -c:v libx264 -pix_fmt yuv420p '" + even + "'");
  const RunResult run = RunRender({varying, folder / "varying.y4m"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "vandrel-render: the aac audio is dropped: YUV4MPEG2 holds video only\n"
            "vandrel-render: the input's frames come at varying times; YUV4MPEG2 holds one rate, so they are "
            "written evenly spaced, 33.15 a second\n");
  const RunResult steady = RunRender({even, folder / "even.y4m"});
  ASSERT_EQ(steady.status, 0) << steady.err;
  EXPECT_EQ(steady.err, "");
}

// --- interlacing ----------------------------------------------------------------

struct FieldCase {
  const char* name;
  const char* setfield;  // ffmpeg's
  const char* top;       // mpeg2video's -top
  const char* order;     // ffprobe's field_order
  const char* y4m_tag;
  const char* words;     // in the note
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldOrderTest : public ::testing::TestWithParam<FieldCase> {
 protected:
  ScratchFolder folder;
};

// An interlaced MPEG-2 transport stream is noted, filtered as whole
// frames, and its field order is written back as it was: in Matroska's
// field order and in YUV4MPEG2's interlacing tag.
TEST_P(FieldOrderTest, IsNotedAndWrittenBack) {
  const FieldCase& c = GetParam();
  const std::string in = folder / "in.ts";
  Ffmpeg(std::string("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 -vf setfield=") + c.setfield +
         " -flags +ildct+ilme -c:v mpeg2video -top " + c.top + " '" + in + "'");
  const std::string note = "vandrel-render: " + in + " is interlaced (" + c.words +
                           " field first); it is filtered as whole frames, both fields together\n";
  const RunResult mkv = RunRender({in, folder / "out.mkv"});
  ASSERT_EQ(mkv.status, 0) << mkv.err;
  EXPECT_EQ(mkv.err, note);
  EXPECT_EQ(Probe(folder / "out.mkv", "v:0", "field_order"), std::string("field_order=") + c.order + "\n");
  const RunResult y4m = RunRender({in, folder / "out.y4m"});
  ASSERT_EQ(y4m.status, 0) << y4m.err;
  const std::string header = ReadFile(folder / "out.y4m").substr(0, 60);
  EXPECT_NE(header.find(std::string(" ") + c.y4m_tag + " "), std::string::npos) << header;
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldOrderTest,
                         ::testing::Values(FieldCase{"TopFirst", "tff", "1", "tt", "It", "top"},
                                           FieldCase{"BottomFirst", "bff", "0", "bb", "Ib", "bottom"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- orientation ----------------------------------------------------------------

// A copy of an MP4 whose first track's matrix mirrors it left to right, as
// ffmpeg 5.1 cannot write one: the matrix is the nine 32-bit words that
// follow the track header's first 40 bytes after its type.
void WriteMirrored(const std::string& from, const std::string& to, int width) {
  std::string bytes = ReadFile(from);
  const size_t header = bytes.find("tkhd");
  ASSERT_NE(header, std::string::npos);
  const int32_t matrix[9] = {-65536, 0, 0, 0, 65536, 0, width << 16, 0, 1 << 30};
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b)
      bytes[header + 44 + 4 * i + b] = static_cast<char>(static_cast<uint32_t>(matrix[i]) >> (24 - 8 * b));
  WriteFile(to, bytes);
}

struct OrientationCase {
  const char* name;
  const char* rotate;  // ffmpeg's rotate tag, or "mirror" for a matrix that mirrors
  const char* words;   // in the note; "" for none
};
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }

class VideoOrientationTest : public ::testing::TestWithParam<OrientationCase> {
 protected:
  ScratchFolder folder;
};

// A clip marked to be shown turned or mirrored renders to the frames of the
// same clip turned upright beforehand (by ffmpeg, which turns it as it
// decodes), under keys and a --size of the picture as seen; and every
// output is upright, with no mark left to turn it again.
TEST_P(VideoOrientationTest, RendersAsTheClipTurnedUpright) {
  const OrientationCase& c = GetParam();
  // Lossless H.264, so that every decoder gives the same samples.
  const std::string plain = folder / "plain.mp4", marked = folder / "marked.mp4", upright = folder / "upright.mkv";
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v libx264 -qp 0 -pix_fmt yuv420p '" + plain + "'");
  if (std::string(c.rotate) == "mirror") {
    WriteMirrored(plain, marked, 64);
  } else {
    Ffmpeg("-i '" + plain + "' -c copy -metadata:s:v:0 rotate=" + c.rotate + " '" + marked + "'");
  }
  Ffmpeg("-i '" + marked + "' -c:v ffv1 '" + upright + "'");
  const bool quarter = Probe(upright, "v:0", "width") == "width=48\n";
  // The top of the picture as seen (a half, or a third), at half its size.
  const std::vector<std::string> job = quarter ? std::vector<std::string>{"--key", "0:48x32+0+0", "--size", "24x16"}
                                               : std::vector<std::string>{"--key", "0:64x16+0+0", "--size", "32x8"};
  std::vector<std::string> args = {marked, folder / "marked.y4m"};
  args.insert(args.end(), job.begin(), job.end());
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string note = c.words[0] ? "vandrel-render: " + marked + " is to be shown " + c.words +
                                            ": its frames are turned upright first, so the keys, --size and the "
                                            "preview take the picture as seen\n"
                                      : "";
  EXPECT_EQ(run.err, note);
  args = {upright, folder / "upright.y4m"};
  args.insert(args.end(), job.begin(), job.end());
  ASSERT_EQ(RunRender(args).status, 0);
  EXPECT_TRUE(ReadFile(folder / "marked.y4m") == ReadFile(folder / "upright.y4m"));

  // Every container: upright, the size as asked, nothing left to turn it.
  for (const char* output : {"out.mp4", "out.mov", "out.mkv"}) {
    args = {marked, folder / output};
    args.insert(args.end(), job.begin(), job.end());
    ASSERT_EQ(RunRender(args).status, 0) << output;
    EXPECT_EQ(Probe(folder / output, "v:0", "width,height"), quarter ? "width=24\nheight=16\n" : "width=32\nheight=8\n")
        << output;
    EXPECT_EQ(Shell("ffprobe -v error -select_streams v -show_entries stream_side_data=side_data_type -of "
                    "default=nw=1 '" + folder / output + "'"),
              "")
        << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, VideoOrientationTest,
    ::testing::Values(OrientationCase{"None", "0", ""},
                      OrientationCase{"Rotate90", "90", "turned a quarter counter-clockwise"},
                      OrientationCase{"Rotate180", "180", "turned a half"},
                      OrientationCase{"Rotate270", "270", "turned a quarter clockwise"},
                      OrientationCase{"Mirror", "mirror", "mirrored left to right"}),
    [](const auto& info) { return std::string(info.param.name); });

// 4:2:2 turned a quarter would be 4:4:0, which no output holds: it is
// turned at 4:4:4 and written 4:2:2, at its depth.
TEST(VideoOrientationFormatTest, FourTwoTwoTurnedStaysFourTwoTwo) {
  ScratchFolder folder;
  const std::string plain = folder / "plain.mov", marked = folder / "marked.mov";
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v prores_ks -pix_fmt yuv422p10le '" + plain + "'");
  Ffmpeg("-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90 '" + marked + "'");
  const RunResult run = RunRender({marked, folder / "out.mkv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Probe(folder / "out.mkv", "v:0", "width,height,pix_fmt"), "width=48\nheight=64\npix_fmt=yuv422p10le\n");
}

}  // namespace
}  // namespace vandrel::testing
