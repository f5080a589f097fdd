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

// Runs a shell command; its standard output, and its exit status.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) out.append(chunk, got);
  const int result = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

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

}  // namespace
}  // namespace vandrel::testing
